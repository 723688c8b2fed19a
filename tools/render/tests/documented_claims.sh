#!/usr/bin/env bash
# Holds what README.md and docs/*.md say about tq4r-render to the built renderer, for the claims a
# machine can check:
#   options    every option --help lists is described in docs/renderer.md; every option a
#              tq4r-render command in the documents uses is one --help lists; each row of a
#              parameter table names the flag, ID, range and default that --help gives it;
#   jobscript  examples/level-archive.sbatch is shown word for word in one of the documents;
#   links      every link between the documents leads to a file and a heading that exist;
#   exit       the exit statuses documented are the ones --help names, and the renderer returns
#              each of them (but 130, Ctrl-C, which RenderTest.AnInterruptedRenderStops... covers)
#              in a case of that kind.
#
# Usage: documented_claims.sh options|jobscript|links|exit TQ4R_RENDER SOURCE_DIR
set -uo pipefail

mode=$1
render="$(realpath "$2")"
source_dir="$(realpath "$3")"
documents=("$source_dir/README.md" "$source_dir"/docs/*.md)
reference="$source_dir/docs/renderer.md"
[[ -x "$render" ]] || { echo "not built: $render"; exit 1; }

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tq4r-docs-claims.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
"$render" --help >"$scratch/help.txt" || { echo "tq4r-render --help failed"; exit 1; }
# The long options --help lists (as the option column names them), and the short ones.
grep -oE -- '^ *(-[a-zA-Z],)?--[a-z][a-z-]+' "$scratch/help.txt" | grep -oE -- '--[a-z][a-z-]+$' | sort -u >"$scratch/options.txt"
grep -oE -- '^ *-[a-zA-Z],' "$scratch/help.txt" | tr -d ' ,' | sort -u >>"$scratch/options.txt"

# Every command line of a sh block (continuation lines joined) that runs the renderer, from the
# renderer's word on, one per line, with the file and line it starts on.
renderer_commands() {
    awk '
        FNR == 1 { inside = 0; command = "" }
        /^```/ { inside = ($0 == "```sh" && !inside); command = ""; next }
        !inside { next }
        {
            line = $0
            if (command == "") start = FNR
            if (sub(/\\$/, "", line)) { command = command line " "; next }
            command = command line
            n = split(command, words, /[ \t]+/)
            for (i = 1; i <= n; ++i) {
                if (words[i] ~ /(^|\/)tq4r-render$/ || words[i] ~ /TQ4R_RENDER/ || words[i] ~ /scripts\/run\.sh$/) {
                    text = ""
                    for (j = i; j <= n && words[j] != ":::" && words[j] != "#" && words[j] != "|"; ++j) text = text " " words[j]
                    print FILENAME ":" start ":" text
                    break
                }
            }
            command = ""
        }' "${documents[@]}"
}

check_options() {
    local option location command word
    # The reference describes every option.
    while read -r option; do
        [[ $option == -h || $option == --help ]] && continue
        grep -qF -- "\`$option" "$reference" || fail "docs/renderer.md does not describe $option"
    done <"$scratch/options.txt"

    # Every option used in the documents' commands exists.
    local commands=0
    while IFS= read -r command; do
        location="${command%%: *}"
        commands=$((commands + 1))
        for word in ${command#*: }; do
            [[ $word == -* && $word != -[0-9]* ]] || continue
            word="${word%%=*}"
            grep -qxF -- "$word" "$scratch/options.txt" || fail "$location: tq4r-render has no option $word"
        done
    done < <(renderer_commands | sed -E 's/^([^:]*:[0-9]+):/\1: /')
    ((commands >= 10)) || fail "found only $commands tq4r-render commands in the documents"

    # Parameter tables: | Name | `--flag HINT` | [`--set ID=…` |] values [, default X] |
    local rows=0 file name flag id values help range default
    for file in "${documents[@]}"; do
        while IFS='|' read -r _ name flag id values _; do
            flag="$(grep -oE -- '--[a-z-]+' <<<"$flag" | head -1)"
            help="$(grep -E -- "^ *$flag " "$scratch/help.txt")"
            rows=$((rows + 1))
            [[ -n $help ]] || { fail "$(basename "$file"): $flag (row $name) is not in --help"; continue; }
            [[ $id == *--set* ]] || values="$id"
            id="$(grep -oE '[A-Z_]{4,}' <<<"$id")"
            [[ -z $id || $help == *"$id"* ]] || fail "$(basename "$file"): $flag sets $id, --help says: $help"
            name="$(sed 's/^ *//; s/ *$//' <<<"$name")"
            [[ $help == *"$name:"* ]] || fail "$(basename "$file"): $flag is called $name, --help says: $help"
            # The range and the default as numbers or words, against those --help gives.
            range="$(grep -oE -- '-?[0-9.]+( dB)? to -?[0-9.]+' <<<"$values")"
            if [[ -n $range ]] && ! awk -v doc="$range" -v help="${help#*$name:}" 'BEGIN {
                    gsub(/ dB/, "", doc); gsub(/ dB/, "", help)
                    split(doc, d, " to "); split(help, h, " to ")
                    exit !(d[1] + 0 == h[1] + 0 && d[2] + 0 == h[2] + 0) }'; then
                fail "$(basename "$file"): $flag ranges $range, --help says: $help"
            fi
            default="$(grep -oE 'default [^ |,]+' <<<"$values" | cut -d' ' -f2)"
            if [[ -n $default ]] && ! awk -v doc="$default" -v help="${help##*default }" 'BEGIN {
                    sub(/ dB$/, "", help)
                    exit !(tolower(doc) == tolower(help) || (doc ~ /^-?[0-9.]+$/ && doc + 0 == help + 0)) }'; then
                fail "$(basename "$file"): $flag defaults to $default, --help says: $help"
            fi
        done < <(grep -E -- '^\| [A-Z][A-Za-z -]+ \| `--[a-z-]+ ' "$file" | sed 's/\\|/\//g')
    done
    ((rows >= 16)) || fail "found only $rows parameter rows in the documents' tables"
}

# The job script as the package installs it, in an sh block of one of the documents.
check_job_script() {
    local script="$source_dir/examples/level-archive.sbatch" file
    for file in "${documents[@]}"; do
        awk 'NR == FNR { want = want $0 "\n"; next }
             /^```/ { if (inside) { inside = 0; found = found || text == want } else if ($0 == "```sh") { inside = 1; text = "" }; next }
             inside { text = text $0 "\n" }
             END { exit !found }' "$script" "$file" && return 0
    done
    fail "no document shows $(basename "$script") word for word"
}

check_exit_status() {
    local documented expected="0 1 2 3 130" code status
    documented="$(awk '/^\| Exit status \| When \|/ { table = 1; next }
                       table && /^\|---/ { next }
                       table && /^\|/ { gsub(/[`| ]/, "", $2); print $2; next }
                       table { exit }' FS='|' "$reference" | xargs)"
    [[ $documented == "$expected" ]] || fail "docs/renderer.md documents exit statuses \"$documented\", not \"$expected\""
    for code in $documented; do
        grep -qE "(^|[ (,])$code (on|when)" "$scratch/help.txt" || fail "--help does not say when the exit status is $code"
        grep -qE "(^|[ (,])$code (on|when)" "$source_dir/README.md" || fail "README.md does not say when the exit status is $code"
    done

    expect() {
        local want=$1
        shift
        "$render" -q "$@" >"$scratch/out.txt" 2>&1
        status=$?
        ((status == want)) || { fail "exit status $status, not $want, for: tq4r-render $* ($(head -3 "$scratch/out.txt"))"; return; }
        echo "ok: exit status $want for: tq4r-render $*"
    }
    cd "$scratch" || return
    expect 0 -o demo.wav --block-size 4096
    printf 'this is not audio, only text named as a WAV file\n' >text.wav
    expect 1 text.wav -o text-out.wav
    expect 2 demo.wav -o bad.wav --ratio 99
    expect 2 demo.wav --no-such-option
    # Cut short: the header declares more audio than the file holds.
    head -c 200000 demo.wav >cut.wav
    expect 1 cut.wav -o cut-refused.wav
    expect 3 cut.wav -o cut-salvaged.wav --salvage
}

# Every relative link between the documents leads to a file that exists, and to a heading there
# (GitHub's anchors: the heading in lower case, without punctuation, spaces as hyphens).
check_links() {
    local file link target anchor path count=0
    for file in "${documents[@]}"; do
        while IFS= read -r link; do
            count=$((count + 1))
            target="${link%%#*}"
            anchor=""
            [[ $link == *#* ]] && anchor="${link#*#}"
            path="$file"
            [[ -n $target ]] && path="$(realpath -m "$(dirname "$file")/$target")"
            [[ -e $path ]] || { fail "$(basename "$file"): the link $link leads to no file"; continue; }
            [[ -z $anchor || $path != *.md ]] && continue
            awk '/^```/ { inside = !inside; next }
                 !inside && /^#+ / { sub(/^#+ /, ""); $0 = tolower($0); gsub(/[^a-z0-9 _-]/, ""); gsub(/ /, "-"); print }' "$path" \
                | grep -qxF -- "$anchor" || fail "$(basename "$file"): the link $link leads to no heading"
        done < <(awk '/^```/ { inside = !inside; next } !inside' "$file" | grep -oE '\]\([^) ]+\)' | sed 's/^](//; s/)$//' | grep -v '^[a-z]*://')
    done
    ((count >= 20)) || fail "found only $count links in the documents"
}

case $mode in
options) check_options ;;
links) check_links ;;
jobscript) check_job_script ;;
exit) check_exit_status ;;
*) echo "unknown mode $mode"; exit 2 ;;
esac

((failures == 0)) || exit 1
echo "the documents hold ($mode)"
