#!/usr/bin/env python3
"""Side-by-side timings of oskvel-project against the tools its users would otherwise use.

Every workload runs on the same files in one temporary directory; each command is timed by
hyperfine (median of several runs) and its peak memory is read from the kernel's rusage.
Sizes are set with environment variables (see DEFAULTS) so that a quick run and a full run use
the same script.
"""
import hashlib
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

DEFAULTS = {
    "OSKVEL_BENCH_LARGE_MIB": "1024",       # the single large file hashed by `add`
    "OSKVEL_BENCH_HUGE_MIB": "4096",        # a second large file, for the memory comparison
    "OSKVEL_BENCH_FILES": "1000",           # files of 1 MiB for `verify`
    "OSKVEL_BENCH_SMALL_FILES": "100000",   # files of 1 KiB for `verify`
    "OSKVEL_BENCH_STEM_MIB": "256",         # each of four stems of one job import
    "OSKVEL_BENCH_MANIFESTS": "1000,10000,100000,1000000",
    "OSKVEL_BENCH_FRESH_ASSETS": "100000",  # assets all verified lately, for `verify --older-than`
    "OSKVEL_BENCH_STATUS_ASSETS": "100000", # small files, all in place, for `status`
    "OSKVEL_BENCH_LINEAGE_ASSETS": "100000",  # assets of the project that trace, graph, export read
    "OSKVEL_BENCH_CHAIN": "20000",          # derivations of one chain, each made of the last, for `trace`
    "OSKVEL_BENCH_DANGLING": "200000",      # inputs of one derivation that name no asset, for `trace --json`
    "OSKVEL_BENCH_BULK_FILES": "10000",     # files of 4 KiB for `add --recursive` against `verify`
    "OSKVEL_BENCH_SINGLE_ADDS": "1000",     # single `add` calls, against `add --recursive` per file
    "OSKVEL_BENCH_BULK_MIB_FILES": "1000",  # files of 1 MiB for `add --recursive` against openssl
    "OSKVEL_BENCH_BULK_MEMORY": "100000",   # small files for the peak memory of `add --recursive`
    "OSKVEL_BENCH_AUDIO_WAVS": "8",         # 24-bit stereo WAVs of pink noise, for the audio rows
    "OSKVEL_BENCH_AUDIO_WAV_MIB": "128",    # the size of each
    "OSKVEL_BENCH_AUDIO_LARGE_MIB": "1024", # one 24-bit WAV, for `add` with audio on and off
    "OSKVEL_BENCH_MERGE_ASSETS": "100000",  # assets of each side of a merge, against `show` of one
    "OSKVEL_BENCH_RUNS": "5",
    "OSKVEL_BENCH_SECTIONS": "hash,verify,select,status,import,manifest,lineage,bulk,audio,merge",
}


def setting(name):
    return os.environ.get(name, DEFAULTS[name])


def sh(args, cwd=None, quiet=True):
    subprocess.run(args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL if quiet else None,
                   stderr=subprocess.DEVNULL if quiet else None)


def make_file(path, mib, seed):
    """Deterministic pseudo-random content, written in 1 MiB blocks."""
    state = hashlib.sha256(str(seed).encode()).digest()
    with open(path, "wb") as f:
        for i in range(mib):
            chunk = hashlib.sha256(state + i.to_bytes(8, "little")).digest() * 32768
            f.write(chunk)


def hyperfine(commands, runs, prepare=None, cwd=None):
    """Median seconds of each shell command, in order."""
    out = os.path.join(tempfile.gettempdir(), f"oskvel-hf-{os.getpid()}.json")
    args = ["hyperfine", "--style", "none", "--runs", str(runs), "--warmup", "1",
            "--export-json", out]
    if prepare:
        args += ["--prepare", prepare]
    args += commands
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["results"]
    os.unlink(out)
    return [r["median"] for r in results]


def peak_kib(command, cwd=None, prepare=None):
    """Peak resident memory (KiB) of one run of a shell command, as GNU time reports it.

    Measured by /usr/bin/time rather than from this script: a child forked from Python starts
    with Python's own resident pages, which would set a floor of some 13 MiB under every figure.
    """
    if prepare:
        subprocess.run(prepare, shell=True, cwd=cwd, check=True)
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M", "sh", "-c", command], cwd=cwd,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(report.read().split()[-1])


ROWS = []


def row(workload, tool_cmd, peers, runs, cwd, prepare=None, known=None, per=None):
    """Times the tool and each (name, command) peer; records medians, ratios and peak memory.

    `known` maps a peer command to its [median, peak] already measured on the same input (the
    same round trip serves every row of one manifest size); such peers are not run again.
    `per` gives, for the tool and each peer, the number of files its command handles: the row
    then shows times per file, and the ratio compares those.
    """
    known = {} if known is None else known
    names = ["oskvel-project"] + [p[0] for p in peers]
    todo = [cmd for _, cmd in peers if cmd not in known]
    # hyperfine applies one --prepare to every command; peers do not mind a reset project.
    medians = hyperfine([tool_cmd] + todo, runs, prepare=prepare, cwd=cwd)
    for cmd, median in zip(todo, medians[1:]):
        known[cmd] = [median, peak_kib(cmd, cwd=cwd, prepare=prepare)]
    cells = [(names[0], medians[0], peak_kib(tool_cmd, cwd=cwd, prepare=prepare))]
    cells += [(name, *known[cmd]) for name, cmd in peers]
    if per:
        cells = [(name, t / n, mem) for (name, t, mem), n in zip(cells, per)]
    ROWS.append((workload, cells, bool(per)))
    print_row(ROWS[-1])


def print_row(r):
    workload, cells, per_file = r
    tool_t = cells[0][1]
    parts = [f"{workload:<44}"]
    for name, t, mem in cells:
        ratio = "" if name == "oskvel-project" else f" (x{tool_t / t:.3f})"
        if per_file:
            parts.append(f"{name}: {t * 1e6:9.1f} us/file{ratio}, {mem / 1024:7.1f} MiB")
        else:
            parts.append(f"{name}: {t * 1000:9.1f} ms{ratio}, {mem / 1024:7.1f} MiB")
    print(" | ".join(parts), flush=True)


def make_small_files(folder, count, size, seed):
    """`count` files of `size` bytes, distinct contents, spread over folders of 1000 files."""
    for i in range(count):
        sub = os.path.join(folder, f"d{i // 1000:04d}")
        if i % 1000 == 0:
            os.makedirs(sub, exist_ok=True)
        block = hashlib.sha256(f"{seed}-{i}".encode()).digest()
        with open(os.path.join(sub, f"f{i:07d}.bin"), "wb") as f:
            f.write((block * (size // 32 + 1))[:size])


def bulk_section(work, tool, runs):
    """`add --recursive` against `verify`, single adds, openssl on all cores; its peak memory."""
    reset = "rm -f oskvel.project.json && " + tool + " init --name bench >/dev/null"
    count = int(setting("OSKVEL_BENCH_BULK_FILES"))
    singles = int(setting("OSKVEL_BENCH_SINGLE_ADDS"))
    if count > 0:
        # Two projects holding the same files: one is registered afresh before every run, the
        # other verified with every run.
        proj = os.path.join(work, "bulk")
        checked = os.path.join(work, "bulk-verify")
        for p in (proj, checked):
            os.makedirs(p)
            make_small_files(os.path.join(p, "files"), count, 4096, "bulk")
        sh(["sh", "-c", reset + " && " + tool + " add --recursive files"], cwd=checked)
        row(f"add --recursive of {count} files of 4 KiB", f"{tool} add --recursive files >/dev/null",
            [("verify of the same assets", f"{tool} --project '{checked}' verify >/dev/null")],
            runs, proj, prepare=reset)
        if singles > 0:
            make_small_files(os.path.join(proj, "single"), singles, 4096, "single")
            loop = f"for f in single/*/*.bin; do {tool} add \"$f\" >/dev/null; done"
            # One run: the single adds are the slow way this row is about.
            row(f"add --recursive per file vs {singles} single adds", f"{tool} add --recursive files >/dev/null",
                [(f"{singles} single add calls", loop)], 1, proj, prepare=reset, per=[count, singles])
        shutil.rmtree(proj)
        shutil.rmtree(checked)

    count = int(setting("OSKVEL_BENCH_BULK_MIB_FILES"))
    if count > 0:
        proj = os.path.join(work, "bulk-mib")
        os.makedirs(os.path.join(proj, "files"))
        for i in range(count):
            make_file(os.path.join(proj, "files", f"f{i:05d}.bin"), 1, f"bulk-mib-{i}")
        cores = os.cpu_count() or 1
        row(f"add --recursive of {count} files of 1 MiB", f"{tool} add --recursive files >/dev/null",
            [(f"openssl dgst -sha256 (xargs -P {cores})",
              f"find files -type f | xargs -P {cores} -n 64 openssl dgst -sha256 >/dev/null")],
            runs, proj, prepare=reset)
        shutil.rmtree(proj)

    count = int(setting("OSKVEL_BENCH_BULK_MEMORY"))
    if count > 0:
        proj = os.path.join(work, "bulk-memory")
        os.makedirs(proj)
        base = peak_kib(f"{tool} show >/dev/null", cwd=proj, prepare=reset)
        peaks = []
        for size in (1024, 8192):
            shutil.rmtree(os.path.join(proj, "files"), ignore_errors=True)
            make_small_files(os.path.join(proj, "files"), count, size, f"memory-{size}")
            peaks.append((size, peak_kib(f"{tool} add --recursive files >/dev/null", cwd=proj, prepare=reset)))
        manifest_kib = os.path.getsize(os.path.join(proj, "oskvel.project.json")) / 1024
        bound = 4 * manifest_kib + base
        for size, peak in peaks:
            print(f"{f'add --recursive of {count} files of {size // 1024} KiB':<44} | peak {peak / 1024:7.1f} MiB"
                  f" | manifest {manifest_kib / 1024:6.1f} MiB, base {base / 1024:5.1f} MiB,"
                  f" bound 4 x manifest + base {bound / 1024:7.1f} MiB (x{peak / bound:.2f} of it)", flush=True)
        shutil.rmtree(proj)


def audio_section(work, tool, runs):
    """`add --recursive` of WAVs with audio on against the same without; `audio measure`."""
    count = int(setting("OSKVEL_BENCH_AUDIO_WAVS"))
    mib = int(setting("OSKVEL_BENCH_AUDIO_WAV_MIB"))
    if count <= 0 or mib <= 0 or shutil.which("sox") is None:
        return
    proj = os.path.join(work, "audio")
    os.makedirs(os.path.join(proj, "wavs"))
    seconds = mib * 1024 * 1024 / (48000 * 2 * 3)
    for i in range(count):
        sh(["sox", "-R", "-n", "-r", "48000", "-b", "24", "-c", "2", os.path.join("wavs", f"w{i:03d}.wav"),
            "synth", f"{seconds:.3f}", "pinknoise", "gain", "-12"], cwd=proj)
    reset = "rm -f oskvel.project.json && " + tool + " init --name bench >/dev/null"
    large = int(setting("OSKVEL_BENCH_AUDIO_LARGE_MIB"))
    if large > 0:
        seconds_large = large * 1024 * 1024 / (48000 * 2 * 3)
        sh(["sox", "-R", "-n", "-r", "48000", "-b", "24", "-c", "2", "large.wav", "synth", f"{seconds_large:.3f}",
            "pinknoise", "gain", "-12"], cwd=proj)
        row(f"add of a 24-bit WAV of {large} MiB, audio on", f"{tool} audio on >/dev/null && {tool} add large.wav",
            [("add, audio off", f"{tool} add large.wav")], runs, proj, prepare=reset)
        os.unlink(os.path.join(proj, "large.wav"))
    row(f"add --recursive of {count} 24-bit WAVs of {mib} MiB, audio on",
        f"{tool} audio on >/dev/null && {tool} add --recursive wavs >/dev/null",
        [("add --recursive, audio off", f"{tool} add --recursive wavs >/dev/null")],
        runs, proj, prepare=reset)
    sh(["sh", "-c", reset + f" && {tool} audio on && {tool} add --recursive wavs"], cwd=proj)
    cores = os.cpu_count() or 1
    # The files spread over the cores as audio measure spreads them. loudgain makes the same
    # measurement (integrated, range, true peak, by libebur128; it writes no tag unless asked):
    # what a user would run instead. The decode alone shows how little of either is decoding
    # (true peak oversamples four times).
    peers = []
    if shutil.which("loudgain") is not None:
        peers.append((f"loudgain (xargs -P {cores})", f"ls wavs/*.wav | xargs -P {cores} -n 1 loudgain -q -O >/dev/null"))
    peers.append((f"sox decode alone (xargs -P {cores})", f"ls wavs/*.wav | xargs -P {cores} -I{{}} sox {{}} -n"))
    row(f"audio measure of {count} 24-bit WAVs of {mib} MiB", f"{tool} audio measure >/dev/null", peers, runs, proj)
    shutil.rmtree(proj)


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(setting("OSKVEL_BENCH_RUNS"))
    sections = setting("OSKVEL_BENCH_SECTIONS").split(",")
    work = tempfile.mkdtemp(prefix="oskvel-bench-", dir=os.environ.get("OSKVEL_BENCH_DIR"))
    tool = f"'{binary}'"
    reset = "rm -f oskvel.project.json && " + tool + " init --name bench >/dev/null"
    print(f"# workdir {work}; median of {runs} runs; ratio = oskvel-project time / peer time")
    try:
        if "hash" in sections:
            proj = os.path.join(work, "hash")
            os.makedirs(proj)
            for name, mib in (("large.bin", int(setting("OSKVEL_BENCH_LARGE_MIB"))),
                              ("huge.bin", int(setting("OSKVEL_BENCH_HUGE_MIB")))):
                if mib <= 0:
                    continue
                make_file(os.path.join(proj, name), mib, name)
                peers = [("openssl dgst -sha256", f"openssl dgst -sha256 {name}")]
                # The second file is there to show that memory does not grow with the file;
                # sha256sum on it alone would take a minute of the run.
                if name == "large.bin":
                    peers.append(("sha256sum", f"sha256sum {name}"))
                row(f"add of a {mib} MiB file", f"{tool} add {name}", peers, runs, proj, prepare=reset)
                os.unlink(os.path.join(proj, name))

        if "verify" in sections:
            for count, kib in ((int(setting("OSKVEL_BENCH_FILES")), 1024),
                               (int(setting("OSKVEL_BENCH_SMALL_FILES")), 1)):
                if count <= 0:
                    continue
                proj = os.path.join(work, f"verify-{count}")
                os.makedirs(os.path.join(proj, "files"))
                assets = []
                for i in range(count):
                    data = hashlib.sha256(f"{count}-{i}".encode()).digest() * (kib * 32)
                    rel = f"files/f{i:06d}.bin"
                    with open(os.path.join(proj, rel), "wb") as f:
                        f.write(data)
                    assets.append({"id": f"f{i:06d}", "path": rel, "sha256": hashlib.sha256(data).hexdigest(),
                                   "size": len(data), "role": "mix", "added_at": "2026-01-01T00:00:00Z"})
                write_manifest(proj, assets)
                with open(os.path.join(proj, "SHA256SUMS"), "w") as f:
                    for a in assets:
                        f.write(f"{a['sha256']}  {a['path']}\n")
                with open(os.path.join(proj, "list"), "w") as f:
                    f.write("\n".join(a["path"] for a in assets) + "\n")
                size = "1 MiB" if kib == 1024 else "1 KiB"
                row(f"verify of {count} files of {size}", f"{tool} verify",
                    [("sha256sum -c", "sha256sum --quiet -c SHA256SUMS"),
                     ("openssl dgst -sha256 (all)", "xargs -a list openssl dgst -sha256 >/dev/null")],
                    runs, proj)
                if kib == 1:
                    # The same checks with the report as JSON Lines beside the text one.
                    row(f"verify --json of {count} files of {size}", f"{tool} verify --json >/dev/null",
                        [("verify", f"{tool} verify >/dev/null")], runs, proj)
                shutil.rmtree(proj)

        if "select" in sections:
            n = int(setting("OSKVEL_BENCH_FRESH_ASSETS"))
            if n > 0:
                # Every asset was verified after its file was last changed, so `--older-than 30d`
                # keeps none and opens no file: the run is the load, the selection and a look at
                # each file's metadata, to be set beside `show`.
                proj = os.path.join(work, "select")
                assets = []
                for i in range(n):
                    rel = f"audio/a{i // 1000:04d}/take-{i:07d}.wav"
                    data = f"take {i}".encode()
                    os.makedirs(os.path.join(proj, os.path.dirname(rel)), exist_ok=True)
                    with open(os.path.join(proj, rel), "wb") as f:
                        f.write(data)
                    assets.append({"id": f"a{i:07d}", "path": rel, "sha256": hashlib.sha256(data).hexdigest(),
                                   "size": len(data), "role": "stem", "added_at": "2026-01-01T00:00:00Z"})
                stamp = stamp_after_writes()
                for a in assets:
                    a["last_verified"] = stamp
                write_manifest(proj, assets)
                row(f"verify --older-than 30d, {n} fresh assets", f"{tool} verify --older-than 30d >/dev/null",
                    [("show", f"{tool} show >/dev/null")], runs, proj)
                shutil.rmtree(proj)

        if "status" in sections:
            n = int(setting("OSKVEL_BENCH_STATUS_ASSETS"))
            if n > 0:
                # Nothing changed: status walks the tree and looks at every file's size, and finds
                # nothing. Every asset was verified after its file was written, so `verify
                # --older-than 30d` on the same project opens no file: the load, the selection and
                # a look at each file's metadata.
                proj = os.path.join(work, "status")
                assets = []
                for i in range(n):
                    rel = f"takes/t{i // 1000:04d}/take-{i:07d}.wav"
                    data = f"take {i}".encode()
                    os.makedirs(os.path.join(proj, os.path.dirname(rel)), exist_ok=True)
                    with open(os.path.join(proj, rel), "wb") as f:
                        f.write(data)
                    assets.append({"id": f"a{i:07d}", "path": rel, "sha256": hashlib.sha256(data).hexdigest(),
                                   "size": len(data), "role": "stem", "added_at": "2026-01-01T00:00:00Z"})
                stamp = stamp_after_writes()
                for a in assets:
                    a["last_verified"] = stamp
                write_manifest(proj, assets)
                row(f"status, {n} assets, nothing changed", f"{tool} status >/dev/null",
                    [("verify --older-than 30d", f"{tool} verify --older-than 30d >/dev/null")], runs, proj)
                shutil.rmtree(proj)

        if "import" in sections:
            mib = int(setting("OSKVEL_BENCH_STEM_MIB"))
            if mib > 0:
                proj = os.path.join(work, "import")
                job = os.path.join(proj, "runs", "take1")
                os.makedirs(job)
                make_file(os.path.join(proj, "mix.wav"), mib, "mix")
                h = hashlib.sha256()
                with open(os.path.join(proj, "mix.wav"), "rb") as f:
                    for chunk in iter(lambda: f.read(1 << 20), b""):
                        h.update(chunk)
                stems = ["vocals", "drums", "bass", "other"]
                for s in stems:
                    make_file(os.path.join(job, f"{s}.wav"), mib, s)
                with open(os.path.join(job, "job.json"), "w") as f:
                    json.dump({"input_path": "mix.wav", "input_sha256": h.hexdigest(), "preset": "4stems",
                               "stems": stems, "engine_version": "1", "outcome": "success",
                               "finished_at_unix": 1767225600}, f)
                files = " ".join(["mix.wav"] + [f"runs/take1/{s}.wav" for s in stems])
                row(f"import of a job, 4 stems of {mib} MiB", f"{tool} import runs/take1/job.json",
                    [("openssl dgst -sha256 (5 files)", f"openssl dgst -sha256 {files}")],
                    runs, proj, prepare=reset)
                shutil.rmtree(proj)

        if "manifest" in sections:
            for n in [int(x) for x in setting("OSKVEL_BENCH_MANIFESTS").split(",") if x]:
                proj = os.path.join(work, f"manifest-{n}")
                os.makedirs(proj)
                assets = [{"id": f"a{i:07d}", "path": f"audio/take-{i:07d}.wav",
                           "sha256": f"{i:064x}", "size": 1000 + i, "role": "stem",
                           "added_at": "2026-01-01T00:00:00Z"} for i in range(n)]
                write_manifest(proj, assets)
                with open(os.path.join(proj, "new.wav"), "wb") as f:
                    f.write(b"new")
                saved = os.path.join(proj, "saved.json")
                shutil.copy(os.path.join(proj, "oskvel.project.json"), saved)
                mib = os.path.getsize(saved) / (1 << 20)
                py = ("python3 -c 'import json;d=json.load(open(\"oskvel.project.json\"));"
                      "json.dump(d,open(\"py.json\",\"w\"),indent=2)'")
                jq = "jq . oskvel.project.json > jq.json"
                known = {}
                for label, cmd, prep in (
                        ("show", f"{tool} show >/dev/null", None),
                        ("show --json", f"{tool} show --json >/dev/null", None),
                        ("add of one small file", f"{tool} add new.wav >/dev/null",
                         "cp saved.json oskvel.project.json")):
                    row(f"{label}, {n} assets ({mib:.0f} MiB)", cmd,
                        [("python3 json round trip", py), ("jq .", jq)],
                        max(1, min(runs, 3 if n >= 1000000 else runs)), proj, prepare=prep, known=known)
                shutil.rmtree(proj)

        if "lineage" in sections:
            n = int(setting("OSKVEL_BENCH_LINEAGE_ASSETS"))
            if n > 0:
                proj = os.path.join(work, "lineage")
                make_lineage_project(proj, n)
                mib = os.path.getsize(os.path.join(proj, "oskvel.project.json")) / (1 << 20)
                py = ("python3 -c 'import json;d=json.load(open(\"oskvel.project.json\"));"
                      "json.dump(d,open(\"py.json\",\"w\"),indent=2)'")
                known = {}
                # trace and graph read the manifest only. export re-hashes every file first; the
                # files here are a few bytes each, so that the figure is the document's cost with
                # the smallest re-verification a real project can have (it is part of the command).
                for label, cmd in (
                        ("trace of one stem", f"{tool} trace s0000001-2 >/dev/null"),
                        ("trace --json of one stem", f"{tool} trace --json s0000001-2 >/dev/null"),
                        ("graph --format dot", f"{tool} graph >/dev/null"),
                        ("graph --format json", f"{tool} graph --format json >/dev/null"),
                        ("export --format prov-json (tiny files)",
                         f"{tool} export --format prov-json --output - >/dev/null"),
                        ("export --format sha256sum (tiny files)",
                         f"{tool} export --format sha256sum --output - >/dev/null")):
                    row(f"{label}, {n} assets ({mib:.0f} MiB)", cmd, [("python3 json round trip", py)], runs, proj,
                        known=known)
                # Both exports re-hash the same files and the checksum list costs next to nothing
                # to write, so their difference is what the PROV-JSON document itself costs.
                prov, sums = ROWS[-2][1][0][1], ROWS[-1][1][0][1]
                py_t = known[py][0]
                print(f"{'prov-json document alone (difference)':<44} | oskvel-project: {(prov - sums) * 1000:9.1f} ms"
                      f" | python3 json round trip: {py_t * 1000:9.1f} ms (x{(prov - sums) / py_t:.2f})", flush=True)
                shutil.rmtree(proj)
            # Lineage shapes that a hand edit can make: a chain as long as the manifest, and one
            # derivation with a great many inputs that name no asset.
            for label, cmd, make in (
                    ("trace of a chain of {} derivations", "trace a{} >/dev/null", make_chain_project),
                    ("trace --json, {} dangling inputs", "trace --json out >/dev/null", make_dangling_project)):
                count = int(setting("OSKVEL_BENCH_CHAIN" if make is make_chain_project else "OSKVEL_BENCH_DANGLING"))
                if count <= 0:
                    continue
                proj = os.path.join(work, "shape")
                make(proj, count)
                mib = os.path.getsize(os.path.join(proj, "oskvel.project.json")) / (1 << 20)
                py = ("python3 -c 'import json;d=json.load(open(\"oskvel.project.json\"));"
                      "json.dump(d,open(\"py.json\",\"w\"),indent=2)'")
                row(f"{label.format(count)} ({mib:.1f} MiB)", f"{tool} {cmd.format(count)}",
                    [("python3 json round trip", py)], runs, proj)
                shutil.rmtree(proj)
        if "bulk" in sections:
            bulk_section(work, tool, runs)
        if "audio" in sections:
            audio_section(work, tool, runs)

        if "merge" in sections:
            n = int(setting("OSKVEL_BENCH_MERGE_ASSETS"))
            if n > 0:
                proj = os.path.join(work, "merge")
                make_merge_sides(proj, n)
                # The driver replaces OURS, so every run starts from a fresh copy of it.
                row(f"merge, two sides of {n} assets", f"{tool} merge base.json o.json theirs.json",
                    [("show of one side", f"{tool} show >/dev/null")], runs, proj,
                    prepare="cp ours.json o.json")
                shutil.rmtree(proj)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_lineage_project(proj, n):
    """n assets in groups of five: a mix and the four stems that one separation made of it, the
    job record of each separation, and a listening test of two stems in every fourth group. Every
    file holds a few bytes, so that export's re-verification costs as little as it can."""
    assets, derivations, evaluations = [], [], []

    def put(rel, data):
        path = os.path.join(proj, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return hashlib.sha256(data).hexdigest(), len(data)

    for g in range(n // 5):
        folder = f"{g // 1000:04d}"
        mix = f"m{g:07d}"
        digest, size = put(f"mixes/{folder}/{mix}.wav", mix.encode())
        assets.append({"id": mix, "path": f"mixes/{folder}/{mix}.wav", "sha256": digest, "size": size,
                       "role": "mix", "added_at": "2026-01-01T00:00:00Z"})
        stems = []
        for k in range(4):
            stem = f"s{g:07d}-{k}"
            rel = f"runs/{folder}/{g}/{stem}.wav"
            digest, size = put(rel, stem.encode())
            assets.append({"id": stem, "path": rel, "sha256": digest, "size": size, "role": "stem",
                           "added_at": "2026-01-01T00:00:00Z"})
            stems.append(stem)
        job_digest, _ = put(f"runs/{folder}/{g}/job.json", f"job {g}".encode())
        derivations.append({"id": f"d{g:07d}", "inputs": [mix], "outputs": stems, "tool": "demucs",
                            "tool_version": "4.0.1", "params": {"preset": "htdemucs"},
                            "created_at": "2026-01-01T00:00:00Z",
                            "job": {"path": f"runs/{folder}/{g}/job.json", "sha256": job_digest}})
        if g % 4 == 0:
            record = f"listening/{folder}/e{g:07d}.json"
            record_digest, _ = put(record, f"comparison {g}".encode())
            evaluations.append({"id": f"e{g:07d}", "candidates": stems[:2], "preference": stems[0],
                                "confidence": 0.7, "created_at": "2026-01-01T00:00:00Z",
                                "record": {"path": record, "sha256": record_digest}})
    write_manifest(proj, assets, derivations, evaluations)


def lineage_asset(ident):
    return {"id": ident, "path": f"{ident}.wav", "sha256": "0" * 64, "size": 1, "role": "stem",
            "added_at": "2026-01-01T00:00:00Z"}


def make_chain_project(proj, n):
    """a0, made into a1 by d1, into a2 by d2, ... up to an: tracing an goes n derivations deep.
    trace reads the manifest only, so the assets' files are not made."""
    os.makedirs(proj)
    derivations = [{"id": f"d{i}", "inputs": [f"a{i - 1}"], "outputs": [f"a{i}"], "tool": "mixdown",
                    "created_at": "2026-01-01T00:00:00Z"} for i in range(1, n + 1)]
    write_manifest(proj, [lineage_asset(f"a{i}") for i in range(n + 1)], derivations)


def make_dangling_project(proj, n):
    """One asset made by one derivation from n inputs that name no asset."""
    os.makedirs(proj)
    derivation = {"id": "d", "inputs": [f"ghost{i:07d}" for i in range(n)], "outputs": ["out"], "tool": "mixdown",
                  "created_at": "2026-01-01T00:00:00Z"}
    write_manifest(proj, [lineage_asset("out")], [derivation])


def stamp_after_writes():
    """A verification time after every file written so far: the next whole second.

    `verify --older-than` takes a file changed at or after its stamp as due, so a stamp that
    vouches for files just written must lie in a later second than their change times.
    """
    start = int(time.time())
    while int(time.time()) <= start:
        time.sleep(0.05)
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time()))


def make_merge_sides(proj, n):
    """A day's work of two clones on one manifest of n assets, each verified on both sides
    (the stamps differ on every record), a tenth relocated on one side, a hundredth added on
    each: the merge touches every record and has no conflict. The project holds our side."""
    os.makedirs(proj)

    def side(stamp, moved, added_from):
        assets = []
        for i in range(n):
            a = {"id": f"a{i:07d}", "path": f"audio/take-{i:07d}.wav", "sha256": f"{i:064x}",
                 "size": 1000 + i, "role": "stem", "added_at": "2026-01-01T00:00:00Z"}
            if moved and i % 10 == 0:
                a["path"] = f"moved/take-{i:07d}.wav"
            if stamp:
                a["last_verified"] = stamp
            assets.append(a)
        for i in range(added_from, added_from + n // 100):
            assets.append({"id": f"a{i:07d}", "path": f"audio/take-{i:07d}.wav", "sha256": f"{i:064x}",
                           "size": 1000 + i, "role": "stem", "added_at": "2026-01-02T00:00:00Z"})
        return assets

    for name, assets in (("base.json", side(None, False, n)[:n]),
                         ("ours.json", side("2026-02-01T00:00:00Z", False, n)),
                         ("theirs.json", side("2026-03-01T00:00:00Z", True, n + n // 100))):
        write_manifest(proj, assets)
        os.rename(os.path.join(proj, "oskvel.project.json"), os.path.join(proj, name))
    shutil.copy(os.path.join(proj, "ours.json"), os.path.join(proj, "oskvel.project.json"))


def write_manifest(proj, assets, derivations=(), evaluations=()):
    manifest = {"schema": "https://oskvel.dev/schemas/project/v0/oskvel.project.schema.json",
                "project": {"id": "01JF3YZK7M2N4P6Q8R0S2T4V6W", "name": "bench",
                            "created_at": "2026-01-01T00:00:00Z"},
                "assets": assets, "derivations": list(derivations), "evaluations": list(evaluations)}
    with open(os.path.join(proj, "oskvel.project.json"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
