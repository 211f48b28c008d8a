# bash completion for oskvel-project                                    -*- shell-script -*-
#
# Plain bash (compgen, compopt, mapfile): it does not need the helpers of the bash-completion
# package, only the package's loader to find it in .../bash-completion/completions, or a
# `source` of this file from ~/.bashrc.
#
# The program reads PATH, JOB, ASSET (a stored path, or an id) and the --output of export
# relative to the project root, not to the working directory, so they are completed inside the
# directory named by --project when one is on the line. add and verify take any number of paths.

# Whether `entry` (a path relative to the project root) is one of the program's own files at
# the root: the manifest, its lock and the temporary file a save writes before its rename.
_oskvel_project_own_file() {
    local entry=$1
    while [[ $entry == ./* ]]; do entry=${entry#./}; done
    [[ $entry == oskvel.project.json || $entry == .oskvel.project.lock ]] && return 0
    [[ $entry =~ ^\.oskvel\.project\.json\.[0-9A-Za-z]{26}\.tmp$ ]]
}

# Whether the folder `dir` holds a manifest of its own: another project, whose files are not
# this one's.
_oskvel_project_nested() {
    [[ -e $1/oskvel.project.json || -L $1/oskvel.project.json ]]
}

# Fills COMPREPLY with the entries of `root` (the working directory when empty) that begin with
# `cur`: directories always (with a trailing /, to descend into), and besides them every other
# file (kind "files"), only *.json files (kind "json") or nothing else (kind "dirs"). Entries
# whose name begins with a dot are left out unless the typed name does, and so are the
# program's own files at the root. Paths inside a project (kinds "files" and "json") neither
# offer nor go into a folder below the root that holds another project, and offer no file of
# the program's own names anywhere.
_oskvel_project_paths() {
    local kind=$1 cur=$2 root=$3
    if [[ -n $root ]]; then
        # The shell has not expanded a tilde that was typed as part of the word.
        [[ $root == "~" || $root == "~/"* ]] && root=$HOME${root:1}
        [[ -d $root ]] || return 0
    fi
    local dots=""
    [[ ${cur##*/} == .* ]] && dots=1
    # In a subshell, so that the cd does not change the user's shell.
    mapfile -t COMPREPLY < <(
        if [[ -n $root ]]; then cd -- "$root" 2>/dev/null || exit 0; fi
        inside=""
        if [[ $kind != dirs ]]; then
            inside=1
            # A folder typed on the way down that is another project: nothing below it.
            way=""
            folder=""
            [[ $cur == */* ]] && folder=${cur%/*}
            while [[ -n $folder ]]; do
                part=${folder%%/*}
                [[ $folder == */* ]] && folder=${folder#*/} || folder=""
                way+=$part/
                [[ -z $part || $part == . || $part == .. ]] && continue
                _oskvel_project_nested "$way" && exit 0
            done
        fi
        {
            compgen -d -- "$cur" | while IFS= read -r entry; do printf '%s/\n' "$entry"; done
            case $kind in
                files) compgen -f -- "$cur" ;;
                json) compgen -f -X '!*.json' -- "$cur" ;;
            esac | while IFS= read -r entry; do [[ -d $entry ]] || printf '%s\n' "$entry"; done
        } | while IFS= read -r entry; do
            name=${entry%/}
            name=${name##*/}
            [[ -z $dots && $name == .* ]] && continue
            [[ $name == . || $name == .. ]] && continue
            _oskvel_project_own_file "$entry" && continue
            if [[ -n $inside ]]; then
                _oskvel_project_own_file "$name" && continue
                [[ $entry == */ ]] && _oskvel_project_nested "$entry" && continue
            fi
            printf '%s\n' "$entry"
        done
    )
    # Let bash quote what it inserts; after a lone directory, keep typing inside it. compopt
    # fails outside a completion in progress (a test calling the function), which is harmless.
    compopt -o filenames 2>/dev/null
    if (( ${#COMPREPLY[@]} == 1 )) && [[ ${COMPREPLY[0]} == */ ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

# With the filenames option, bash itself puts a / after every reply that names a directory of
# the working directory. Such replies lose the / given them above, so that they show one, not
# two; a directory under another --project root keeps it.
_oskvel_project_single_slash() {
    local i entry
    for i in "${!COMPREPLY[@]}"; do
        entry=${COMPREPLY[i]}
        [[ $entry == ?*/ ]] || continue
        [[ $entry == "~" || $entry == "~/"* ]] && entry=$HOME${entry:1}
        [[ -d $entry ]] && COMPREPLY[i]=${COMPREPLY[i]%/}
    done
    return 0
}

# Adds to COMPREPLY the ids of the records of one list ("assets", "derivations" or
# "evaluations") in the manifest of `root` (the working directory when empty) that begin with
# `cur`. The manifest is read as the program writes it: one member per line, a record's id at
# six spaces' indent.
_oskvel_project_ids() {
    local list=$1 cur=$2 root=${3:-.}
    [[ $root == "~" || $root == "~/"* ]] && root=$HOME${root:1}
    local manifest=$root/oskvel.project.json
    [[ -r $manifest ]] || return 0
    local -a ids
    mapfile -t ids < <(awk -v list="  \"$list\": [" '
        $0 == list { inside = 1; next }
        inside && /^  []}]/ { exit }
        inside && /^      "id": "[^"\\]*",?$/ { sub(/^      "id": "/, ""); sub(/",?$/, ""); print }
    ' "$manifest" 2>/dev/null)
    local id
    for id in "${ids[@]}"; do
        [[ $id == "$cur"* ]] && COMPREPLY+=("$id")
    done
    return 0
}

_oskvel_project_replies() {
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]} prev=""
    (( cword > 0 )) && prev=${COMP_WORDS[cword - 1]}
    COMPREPLY=()

    # bash splits --option=value at the '=': "--project" "=" "value". Right after the '=' the
    # word being completed is the '=' itself, and the text that bash replaces is what follows it.
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" ]] && (( cword > 1 )); then
        prev=${COMP_WORDS[cword - 2]}
    fi

    # What the words before the current one say: the subcommand, how many positional arguments
    # follow it, and the last --project value.
    local i word cmd="" project=""
    local -i positionals=0
    for (( i = 1; i < cword; i++ )); do
        word=${COMP_WORDS[i]}
        case $word in
            --project | --name | --id | --role | --older-than | --max-duration | --shard | --derivation | --evaluation | --format | --output)
                if [[ ${COMP_WORDS[i + 1]} == "=" ]]; then (( i += 2 )); else (( i += 1 )); fi
                if [[ $word == --project ]] && (( i < cword )); then project=${COMP_WORDS[i]}; fi
                ;;
            --project=*) project=${word#--project=} ;;
            -*) ;;
            *)
                if [[ -z $cmd ]]; then cmd=$word; else positionals+=1; fi
                ;;
        esac
    done

    # The same as one word, when '=' has been taken out of COMP_WORDBREAKS.
    if [[ $cur == --project=* ]]; then
        _oskvel_project_paths dirs "${cur#--project=}" ""
        COMPREPLY=("${COMPREPLY[@]/#/--project=}")
        return 0
    fi

    case $prev in
        --project)
            _oskvel_project_paths dirs "$cur" ""
            return 0
            ;;
        --name | --id)
            return 0
            ;;
        --derivation | --evaluation)
            [[ $cmd == remove ]] && _oskvel_project_ids "${prev#--}s" "$cur" "$project"
            return 0
            ;;
        --format)
            case $cmd in
                graph) mapfile -t COMPREPLY < <(compgen -W "dot mermaid json" -- "$cur") ;;
                export) mapfile -t COMPREPLY < <(compgen -W "sha256sum prov-json bagit" -- "$cur") ;;
            esac
            return 0
            ;;
        --output)
            _oskvel_project_paths files "$cur" "$project"
            return 0
            ;;
        --role)
            # An open vocabulary; these are the roles the program itself uses and one more.
            mapfile -t COMPREPLY < <(compgen -W "mix stem reference" -- "$cur")
            return 0
            ;;
        --older-than | --max-duration)
            # Any positive count and one unit of s, m, h, d, w; a few to show the form.
            mapfile -t COMPREPLY < <(compgen -W "12h 1d 7d 30d 2w" -- "$cur")
            return 0
            ;;
        --shard)
            # Any K/N with K from 1 to N; the shares of two, three and four machines.
            mapfile -t COMPREPLY < <(compgen -W "1/2 2/2 1/3 2/3 3/3 1/4 2/4 3/4 4/4" -- "$cur")
            return 0
            ;;
    esac

    local subcommands="init add import verify show status relocate update remove trace graph export role audio merge resolve diff check setup-git help"
    if [[ -z $cmd ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--project --help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
        fi
        return 0
    fi

    # `many`: the positional argument may be given any number of times.
    local options positional="" many=""
    case $cmd in
        init) options="--name --project --help" ;;
        add) options="--recursive --id --role --project --help" positional=files many=1 ;;
        import) options="--rerun --project --help" positional=json ;;
        verify)
            options="--json --keep-going --no-stamp --role --older-than --max-duration --shard --project --help"
            positional=files many=1
            ;;
        show) options="--json --project --help" ;;
        status) options="--json --project --help" ;;
        relocate) options="--project --help" positional=asset-then-file ;;
        update) options="--supersede --project --help" positional=assets many=1 ;;
        remove) options="--derivation --evaluation --project --help" positional=assets many=1 ;;
        trace) options="--json --verify --project --help" positional=assets ;;
        graph) options="--format --project --help" positional=assets ;;
        export) options="--format --output --hard-links --project --help" ;;
        role) options="--project --help" positional=role-then-assets many=1 ;;
        audio) options="--json --project --help" positional=audio many=1 ;;
        merge) options="--project --help" positional=files many=1 ;;
        resolve) options="--ours --theirs --project --help" ;;
        diff) options="--git --json --textconv --project --help" positional=files many=1 ;;
        check) options="--json --project --help" ;;
        setup-git) options="--project --help" ;;
        help)
            if [[ $cur != -* ]] && (( positionals == 0 )); then
                mapfile -t COMPREPLY < <(compgen -W "${subcommands% help}" -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W "--help" -- "$cur")
            fi
            return 0
            ;;
        *) return 0 ;;
    esac

    # An asset is named by its id or its recorded path: files are offered, and the ids after
    # them. update and remove take any number of assets; trace and graph one; relocate one,
    # then the file's new path, which is completed here as the one positional of add is below.
    if [[ $positional == asset-then-file ]]; then
        case $positionals in
            0) positional=assets ;;
            1) positional=files positionals=0 ;;
            *) positional="" ;;
        esac
    fi
    # role takes the role first (the usual ones offered), then any number of assets.
    if [[ $positional == role-then-assets ]]; then
        if (( positionals == 0 )) && [[ $cur != -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "mix reference stem" -- "$cur")
            return 0
        fi
        positional=assets
    fi
    # audio takes what to do first (or nothing: the listing), then assets.
    if [[ $positional == audio ]]; then
        positional=assets
        if (( positionals == 0 )) && [[ $cur != -* ]]; then
            _oskvel_project_paths files "$cur" "$project"
            _oskvel_project_ids assets "$cur" "$project"
            local action
            for action in on off check measure list; do
                [[ $action == "$cur"* ]] && COMPREPLY+=("$action")
            done
            return 0
        fi
    fi
    if [[ $positional == assets && $cur != -* ]] && { [[ -n $many ]] || (( positionals == 0 )); }; then
        _oskvel_project_paths files "$cur" "$project"
        _oskvel_project_ids assets "$cur" "$project"
    elif [[ -n $positional && $cur != -* ]] && { [[ -n $many ]] || (( positionals == 0 )); }; then
        _oskvel_project_paths "$positional" "$cur" "$project"
    else
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    fi
    return 0
}

_oskvel_project() {
    _oskvel_project_replies "$@"
    _oskvel_project_single_slash
}

complete -F _oskvel_project oskvel-project
