#!/usr/bin/env bash
# Compiles sources with clang, with the include paths and flags the build
# tree gives them (its compile_commands.json), writing nothing: the project is
# built with GCC, and this keeps what must also build with clang (the fuzz
# tree) from breaking unseen. Fails when clang fails on any of them.
#
#   scripts/clang-check.sh [options] SOURCE|LIBRARY...
#
# A SOURCE is a file (a path from the top of the checkout or an absolute
# one); a LIBRARY is a CMake target (e.g. TransportsExTls), meaning every
# source the build compiles into it.
#   --build DIR      the build tree to take the commands from (build-check)
#   --syntax-only    check only the language (-fsyntax-only), no code
#                    generation: quicker, but misses what clang only reports
#                    while generating code (e.g. an intrinsic used outside
#                    its target's features)
#   --flag FLAG      one more clang flag (again for more), e.g. -Wthread-safety
#   --jobs N         clang runs at once (4)
# CLANGXX names the compiler (clang++).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'EOF'
import concurrent.futures, json, os, shlex, subprocess, sys

def usage(message):
    sys.stderr.write("clang-check: %s\nusage: scripts/clang-check.sh [--build DIR] [--syntax-only] "
                     "[--flag FLAG]... [--jobs N] SOURCE|LIBRARY...\n" % message)
    sys.exit(2)

build, syntax_only, extra, jobs, wanted = "build-check", False, [], 4, []
args = sys.argv[1:]
while args:
    a = args.pop(0)
    if a in ("--build", "--flag", "--jobs"):
        if not args:
            usage(a + " needs a value")
        value = args.pop(0)
        if a == "--build":
            build = value
        elif a == "--flag":
            extra.append(value)
        else:
            if not value.isdigit() or int(value) < 1:
                usage("--jobs needs a number")
            jobs = int(value)
    elif a == "--syntax-only":
        syntax_only = True
    elif a.startswith("-"):
        usage("unknown option " + a)
    else:
        wanted.append(a)
if not wanted:
    usage("nothing to check")

database = os.path.join(build, "compile_commands.json")
if not os.path.isfile(database):
    usage(database + " not found: configure that build tree first")
with open(database) as f:
    entries = json.load(f)

def words(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])

def output_of(argv):
    return argv[argv.index("-o") + 1] if "-o" in argv[:-1] else ""

chosen = []
for name in wanted:
    path = os.path.realpath(name)
    found = [e for e in entries if os.path.realpath(os.path.join(e["directory"], e["file"])) == path]
    if not found:
        # A library: its objects lie in CMakeFiles/<name>.dir/.
        marker = "/CMakeFiles/%s.dir/" % name
        found = [e for e in entries if marker in "/" + output_of(words(e))]
    if not found:
        usage("%s is neither a source nor a library of %s" % (name, database))
    chosen += [e for e in found if e not in chosen]

clang = os.environ.get("CLANGXX", "clang++")
# Flags that name outputs or dependency files, with the value they take.
with_value = {"-o", "-MF", "-MT", "-MQ"}
alone = {"-c", "-MD", "-MMD"}

def command(entry):
    argv = words(entry)
    source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    out = [clang]
    skip = False
    for w in argv[1:]:
        if skip:
            skip = False
            continue
        if w in with_value:
            skip = True
            continue
        if w in alone:
            continue
        if os.path.realpath(os.path.join(entry["directory"], w)) == source:
            continue
        out.append(w)
    # The build's GCC-only warning options are not clang's business.
    out.append("-Wno-unknown-warning-option")
    out += ["-fsyntax-only"] if syntax_only else ["-c", "-o", os.devnull]
    return out + extra + [source]

def run(entry):
    argv = command(entry)
    try:
        p = subprocess.run(argv, cwd=entry["directory"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    except FileNotFoundError:
        return entry, 127, "clang-check: %s not found (scripts/install-deps.sh installs clang)\n" % clang
    return entry, p.returncode, p.stdout

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for entry, rc, text in pool.map(run, chosen):
        sys.stdout.write(text)
        if rc != 0:
            failed += 1
            sys.stderr.write("clang-check: clang failed on %s\n" % entry["file"])
if failed:
    sys.exit(1)
print("clang-check: %d source%s passed clang" % (len(chosen), "" if len(chosen) == 1 else "s"))
EOF
