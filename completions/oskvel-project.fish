# fish completion for oskvel-project
#
# Installed in .../fish/vendor_completions.d, fish loads it on first use; otherwise `source` it
# from ~/.config/fish/config.fish or copy it to ~/.config/fish/completions/oskvel-project.fish.
#
# The program reads PATH, JOB, ASSET (a stored path, or an id) and the --output of export
# relative to the project root, not to the working directory, so they are completed inside the
# directory named by --project when one is on the line. Names that begin with a dot are offered
# only when the typed name does, and the program's own files at the root never.

# The options that take a value, as the words before the current one name them.
set -g __oskvel_project_valued --project --name --id --role --older-than --max-duration --shard --derivation --evaluation --format --output

# Prints three lines about the words before the current one: the subcommand (empty when none),
# how many positional arguments follow it, and the last --project value (empty when none).
function __oskvel_project_line
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l cmd ''
    set -l project ''
    set -l positionals 0
    set -l option ''
    for word in $tokens
        if test -n "$option"
            test $option = --project; and set project $word
            set option ''
            continue
        end
        if contains -- $word $__oskvel_project_valued
            set option $word
            continue
        end
        switch $word
            case '--project=*'
                set project (string replace -- --project= '' $word)
            case '-*'
            case '*'
                if test -z "$cmd"
                    set cmd $word
                else
                    set positionals (math $positionals + 1)
                end
        end
    end
    printf '%s\n' "$cmd" $positionals "$project"
end

function __oskvel_project_no_subcommand
    set -l line (__oskvel_project_line)
    test -z "$line[1]"
end

function __oskvel_project_using
    set -l line (__oskvel_project_line)
    contains -- "$line[1]" $argv
end

# Whether `name` is one of the program's own files at the project root: the manifest, its lock
# and the temporary file a save writes before its rename.
function __oskvel_project_own_file -a name
    contains -- $name oskvel.project.json .oskvel.project.lock
    or string match -qr '^\.oskvel\.project\.json\.[0-9A-Za-z]{26}\.tmp$' -- $name
end

# Prints the entries of `root` (the working directory when empty) that begin with the word being
# typed (or `cur` when given): directories with a trailing /, and besides them every other file
# (kind "files"), only *.json files (kind "json") or nothing else (kind "dirs"). Paths inside a
# project (kinds "files" and "json") neither offer nor go into a folder below the root that holds
# a manifest of its own (another project), and offer no file of the program's own names.
function __oskvel_project_paths -a kind root cur
    set -q argv[3]; or set cur (commandline -ct)
    set -l folder (string match -r '^.*/' -- $cur)
    set -l typed (string replace -r '^.*/' '' -- $cur)
    # At the root: no folder typed, or only ./ parts.
    set -l below_root (string replace -r '^(\./)+' '' -- "$folder")
    test -n "$root"; or set root .
    set -l base (string replace -r '^~(?=/|$)' -- $HOME $root)/(string replace -r '^~(?=/|$)' -- $HOME "$folder")
    test -d $base; or return 0
    set -l inside
    if test $kind != dirs
        set inside 1
        # Nothing below a folder typed on the way that is another project.
        set -l way (string replace -r '^~(?=/|$)' -- $HOME $root)
        for part in (string split -n / -- "$folder")
            set way $way/$part
            contains -- $part . ..; and continue
            if test -e $way/oskvel.project.json; or test -L $way/oskvel.project.json
                return 0
            end
        end
    end
    set -l names
    if string match -q '.*' -- $typed
        set names $base.* $base*
    else
        set names $base*
    end
    for path in $names
        set -l name (string replace -- $base '' $path)
        contains -- $name . ..; and continue
        string match -q -- "$typed*" $name; or continue
        if test -z "$below_root" -o -n "$inside"; and __oskvel_project_own_file $name
            continue
        end
        if test -n "$inside"; and test -d $path; and begin
                test -e $path/oskvel.project.json; or test -L $path/oskvel.project.json
            end
            continue
        end
        if test -d $path
            printf '%s\n' "$folder$name/"
        else if test $kind = files
            printf '%s\n' "$folder$name"
        else if test $kind = json; and string match -q '*.json' -- $name
            printf '%s\n' "$folder$name"
        end
    end
end

# Prints the ids of the records of one list ("assets", "derivations" or "evaluations") in the
# manifest of `root`. The manifest is read as the program writes it: one member per line, a
# record's id at six spaces' indent.
function __oskvel_project_ids -a list root
    test -n "$root"; or set root .
    set -l manifest (string replace -r '^~(?=/|$)' -- $HOME $root)/oskvel.project.json
    test -r $manifest; or return 0
    set -l inside 0
    while read -l line
        if test $inside = 0
            test "$line" = "  \"$list\": ["; and set inside 1
        else if string match -qr '^  []}]' -- $line
            break
        else if string match -qr '^      "id": "[^"\\\\]*",?$' -- $line
            string replace -r '^      "id": "([^"]*)",?$' '$1' -- $line
        end
    end <$manifest
end

# The positional arguments of the subcommand on the line, by their place.
function __oskvel_project_positionals
    set -l line (__oskvel_project_line)
    set -l cmd $line[1]
    set -l count $line[2]
    set -l project $line[3]
    switch $cmd
        case add verify merge diff
            __oskvel_project_paths files $project
        case import
            test $count = 0; and __oskvel_project_paths json $project
        case trace graph
            if test $count = 0
                __oskvel_project_paths files $project
                __oskvel_project_ids assets $project
            end
        case audio
            test $count = 0; and printf '%s\n' on off check measure list
            __oskvel_project_paths files $project
            __oskvel_project_ids assets $project
        case update remove
            __oskvel_project_paths files $project
            __oskvel_project_ids assets $project
        case role
            if test $count = 0
                printf '%s\n' mix reference stem
            else
                __oskvel_project_paths files $project
                __oskvel_project_ids assets $project
            end
        case relocate
            if test $count = 0
                __oskvel_project_paths files $project
                __oskvel_project_ids assets $project
            else if test $count = 1
                __oskvel_project_paths files $project
            end
        case help
            test $count = 0; and printf '%s\n' init add import verify show status relocate update remove trace graph export role audio merge resolve diff check setup-git
    end
end

function __oskvel_project_output
    set -l line (__oskvel_project_line)
    __oskvel_project_paths files $line[3]
end

function __oskvel_project_records -a list
    set -l line (__oskvel_project_line)
    test "$line[1]" = remove; and __oskvel_project_ids $list $line[3]
end

# --project=DIR typed as one word gives the word as it stands; the value alone is completed.
function __oskvel_project_dirs
    set -l cur (commandline -ct)
    __oskvel_project_paths dirs '' (string replace -r -- '^--project=' '' $cur)
end

set -l c oskvel-project
complete -c $c -f

# help names a command; its own page has no --project.
complete -c $c -n 'not __oskvel_project_using help' -l project -x -a '(__oskvel_project_dirs)' -d 'Project root directory'
complete -c $c -s h -l help -d 'Print help'
complete -c $c -n __oskvel_project_no_subcommand -s V -l version -d 'Print version'

complete -c $c -n __oskvel_project_no_subcommand -a init -d 'Initialize the project directory'
complete -c $c -n __oskvel_project_no_subcommand -a add -d 'Register files as assets'
complete -c $c -n __oskvel_project_no_subcommand -a import -d 'Import a completed job'
complete -c $c -n __oskvel_project_no_subcommand -a verify -d 'Check the registered files'
complete -c $c -n __oskvel_project_no_subcommand -a show -d 'Print an overview of the project'
complete -c $c -n __oskvel_project_no_subcommand -a status -d 'List unregistered, missing and moved files'
complete -c $c -n __oskvel_project_no_subcommand -a relocate -d 'Record the new path of an asset'
complete -c $c -n __oskvel_project_no_subcommand -a update -d 'Record the new hash of changed assets'
complete -c $c -n __oskvel_project_no_subcommand -a remove -d 'Remove records from the project'
complete -c $c -n __oskvel_project_no_subcommand -a trace -d 'Show the lineage of an asset'
complete -c $c -n __oskvel_project_no_subcommand -a graph -d 'Draw the lineage as a graph'
complete -c $c -n __oskvel_project_no_subcommand -a export -d 'Write a checksum list, PROV or a bag'
complete -c $c -n __oskvel_project_no_subcommand -a role -d 'Change the role of assets'
complete -c $c -n __oskvel_project_no_subcommand -a audio -d 'Hear the audio: facts, loudness, checks'
complete -c $c -n __oskvel_project_no_subcommand -a merge -d 'Merge three manifests by record'
complete -c $c -n __oskvel_project_no_subcommand -a resolve -d 'Settle the conflicts of a merge'
complete -c $c -n __oskvel_project_no_subcommand -a diff -d 'Show the record changes between two manifests'
complete -c $c -n __oskvel_project_no_subcommand -a check -d 'Check the integrity of the manifest'
complete -c $c -n __oskvel_project_no_subcommand -a setup-git -d 'Set git up to merge the manifest by record'
complete -c $c -n __oskvel_project_no_subcommand -a help -d 'Print the help of a subcommand'

complete -c $c -n 'not __oskvel_project_no_subcommand; and not string match -q -- "-*" (commandline -ct)' -a '(__oskvel_project_positionals)'

complete -c $c -n '__oskvel_project_using init' -l name -x -d 'Project name'
complete -c $c -n '__oskvel_project_using add' -l recursive -d 'Register every file below each folder'
complete -c $c -n '__oskvel_project_using add' -l id -x -d 'Asset id'
complete -c $c -n '__oskvel_project_using add verify' -l role -x -a 'mix stem reference' -d 'Role'
complete -c $c -n '__oskvel_project_using verify show status trace audio diff check' -l json -d 'Emit JSON'
complete -c $c -n '__oskvel_project_using verify' -l keep-going -d 'Go on past unreadable files'
complete -c $c -n '__oskvel_project_using verify' -l no-stamp -d 'Record no verification times'
# Any positive count and one unit of s, m, h, d, w; a few to show the form.
complete -c $c -n '__oskvel_project_using verify' -l older-than -x -a '12h 1d 7d 30d 2w' -d 'Duration'
complete -c $c -n '__oskvel_project_using verify' -l max-duration -x -a '12h 1d 7d 30d 2w' -d 'Duration'
# Any K/N with K from 1 to N; the shares of two, three and four machines.
complete -c $c -n '__oskvel_project_using verify' -l shard -x -a '1/2 2/2 1/3 2/3 3/3 1/4 2/4 3/4 4/4' -d 'Share K of N'
complete -c $c -n '__oskvel_project_using remove' -l derivation -x -a '(__oskvel_project_records derivations)' -d 'Derivation id'
complete -c $c -n '__oskvel_project_using remove' -l evaluation -x -a '(__oskvel_project_records evaluations)' -d 'Evaluation id'
complete -c $c -n '__oskvel_project_using trace' -l verify -d 'Verify the files on the way'
complete -c $c -n '__oskvel_project_using import' -l rerun -d 'A new run where an earlier one was imported'
complete -c $c -n '__oskvel_project_using update' -l supersede -d 'Keep the old asset as history'
complete -c $c -n '__oskvel_project_using graph' -l format -x -a 'dot mermaid json' -d 'Graph format'
complete -c $c -n '__oskvel_project_using export' -l format -x -a 'sha256sum prov-json bagit' -d 'Export format'
complete -c $c -n '__oskvel_project_using export' -l output -x -a '(__oskvel_project_output)' -d 'Where to write'
complete -c $c -n '__oskvel_project_using export' -l hard-links -d 'Link the payload instead of copying it'
complete -c $c -n '__oskvel_project_using resolve' -l ours -d 'Keep our side'
complete -c $c -n '__oskvel_project_using resolve' -l theirs -d 'Take their side'
complete -c $c -n '__oskvel_project_using diff' -l git -d 'Compare git revisions'
complete -c $c -n '__oskvel_project_using diff' -l textconv -d 'Every field on a line, for git'
