#!/usr/bin/env bash
# The README's archive recipes on real schedulers, with the built renderer:
#   slurm     the shipped job script (examples/level-archive.sbatch) as an array job on a one-node
#             Slurm started here from Debian's packages (root only);
#   parallel  GNU parallel running the parts on this machine.
# A folder of short generated files, one of them damaged, is levelled in parts. Checked: the
# outputs are byte for byte those of one plain batch; only the part holding the damaged file
# fails, and its JSON Lines say so; the parts' JSON Lines hold exactly one line per input. Then the
# same parts run again and render nothing twice.
#
# Usage: archive_schedulers.sh slurm|parallel TQ4R_RENDER JOB_SCRIPT
# Exits 77 (skipped, one line) where Slurm cannot be started here, but never when CI=true.
set -uo pipefail

mode=$1
render="$(realpath "$2")"
job_script="$(realpath "$3")"
parts=3
settings="--ratio 6 --mode B --output-xfmr on" # not the script's default: the override must reach it

skip() {
    if [[ "${CI:-}" == true ]]; then
        echo "cannot run here, and CI=true forbids skipping: $*"
        exit 1
    fi
    echo "skipped: $*"
    exit 77
}

missing=()
for tool in sox jq; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ $mode == slurm ]]; then
    [[ $(id -u) -eq 0 ]] || skip "starting Slurm's daemons needs root"
    export PATH="$PATH:/usr/sbin:/sbin" # the daemons, for a caller whose PATH lacks them
    for tool in munged slurmctld slurmd sbatch scontrol scancel squeue sinfo; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
else
    command -v parallel >/dev/null || missing+=(parallel)
fi
((${#missing[@]} == 0)) || skip "not installed: ${missing[*]} (scripts/install-deps.sh --tests installs them)"
[[ -x "$render" ]] || { echo "not built: $render"; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tq4r-archive-$mode.XXXXXX")"
started=$SECONDS
pids=() # the daemons this test started, in order: munged, slurmctld, slurmd
unset SLURM_CONF # the clients talk to this test's Slurm only, once it is up
cleanup() {
    stop_slurm
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

#==================================================================================================
# The archive: short files of different lengths, levels, rates and channel counts, so a mix-up
# shows in the outputs' bytes. Under Slurm the folder's name has a space, which the job script
# must quote; parallel's command line goes through a shell, so there it has none, as in the README.
if [[ $mode == slurm ]]; then
    in="$scratch/archive 2024"
else
    in="$scratch/archive"
fi
out="$scratch/leveled"
whole="$scratch/whole"
mkdir -p "$in"
names=(a.wav b.wav "c take 2.wav" d.wav e.wav f.wav g.wav)
for i in "${!names[@]}"; do
    channels=$((1 + i % 2))
    rate=$((i % 3 == 0 ? 44100 : 48000))
    sox -q -n -r "$rate" -c "$channels" -b 24 "$in/${names[i]}" \
        synth "1.$i" sine $((110 * (i + 1))) synth pinknoise amod 30 vol "0.$((9 - i))" || exit 1
done
# Damaged: text, not a RIFF header, which every reader refuses.
printf 'this is not audio, only text named as a WAV file\n' >"$in/broken.wav"

# The reference: one plain batch of the whole folder on this machine.
# shellcheck disable=SC2086 # settings are words
"$render" "$in" -O "$whole" $settings -q 2>"$scratch/whole.err"
status=$?
if ((status != 1)) || ! grep -q broken.wav "$scratch/whole.err" || [[ $(find "$whole" -type f | wc -l) -ne ${#names[@]} ]]; then
    echo "the plain batch did not render every good file and refuse the damaged one (exit status $status):"
    cat "$scratch/whole.err"
    ls -A "$whole"
    exit 1
fi

#==================================================================================================
# A one-node Slurm in the scratch folder: munge's key and socket, the configuration, state, spool
# and logs, found through SLURM_CONF and AuthInfo; nothing of the system's own set-up is used.
stop_slurm() {
    local i pid waited=0
    # Jobs first, so no task outlives the daemons.
    if ((${#pids[@]} >= 2)) && kill -0 "${pids[1]}" 2>/dev/null; then
        scancel --quiet --user=root 2>/dev/null
        while [[ -n "$(squeue -h 2>/dev/null)" ]] && ((waited++ < 120)); do
            sleep 0.5
        done
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    pids=()
}

show_logs() {
    local log
    for log in "$scratch"/slurm/log/*.log "$scratch"/logs/* "$scratch"/parallel*.out; do
        [[ -f "$log" ]] || continue
        echo "--- $log"
        tail -n 30 "$log"
    done
}

# Fails the test when a daemon it started has exited.
daemons_alive() {
    local pid
    for pid in "${pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || { echo "a daemon exited:"; show_logs; return 1; }
    done
}

# A listening port answers a connection.
port_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits (however long the machine takes) until the command succeeds, the daemons still running.
# The one limit, for a scheduler that is stuck, is well inside CTest's, so that the test still
# stops its daemons itself.
deadline=$((SECONDS + 2400))
wait_until() {
    local what=$1
    shift
    until "$@"; do
        daemons_alive || return 1
        if ((SECONDS > deadline)); then
            echo "still waiting for $what, $((SECONDS - started)) s after the start:"
            show_logs
            return 1
        fi
        sleep 0.5
    done
}

node=tq4r-test
start_slurm() {
    local dir="$scratch/slurm" host ctld_port="" slurmd_port="" base layout
    host="$(uname -n)"
    host=${host%%.*} # as slurmctld compares it with SlurmctldHost
    mkdir -p "$dir"/{munge,state,spool,log}
    # munged wants a key that is the owner's alone, and a socket that everyone can reach but not
    # replace: every folder above it open to all, none writable by others.
    chmod 755 "$scratch" "$dir" "$dir/munge"
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$dir/munge/munge.key"
    munged --foreground --force --socket="$dir/munge/munge.socket.2" --key-file="$dir/munge/munge.key" \
        --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
        --log-file="$dir/log/munged.log" >>"$dir/log/munged.out" 2>&1 &
    pids+=($!)

    # Slurm's own ports if free, otherwise the first free pair of a few others.
    for base in 6817 16817 26817 36817; do
        if port_free "$base" && port_free $((base + 1)); then
            ctld_port=$base slurmd_port=$((base + 1))
            break
        fi
    done
    [[ -n "$ctld_port" ]] || skip "no free pair of ports for slurmctld and slurmd (6817/6818 and others are taken)"
    echo "slurmctld on port $ctld_port, slurmd on $slurmd_port, node $node at 127.0.0.1 ($host)"

    # The node's processors as slurmd sees them; its memory is left at Slurm's default (1 MB) so
    # that a busy machine's free memory can never drain the node. It is reached at 127.0.0.1 under
    # a name of its own, so this machine's name need not resolve.
    layout="$(slurmd -C | head -1 | sed -E 's/^NodeName=[^ ]+ //; s/ RealMemory=[0-9]+//')"
    : >"$dir/plugstack.conf"
    cat >"$dir/slurm.conf" <<EOF
ClusterName=tq4r-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket.2
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MailProg=/bin/true
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
# Generous timeouts: a slow or busy machine must not fail the test.
MessageTimeout=60
TCPTimeout=30
BatchStartTimeout=300
SlurmdTimeout=0
MinJobAge=3600
NodeName=$node NodeHostname=$host NodeAddr=127.0.0.1 $layout State=UNKNOWN
PartitionName=tq4r Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
    export SLURM_CONF="$dir/slurm.conf"

    wait_until "munged's socket" test -S "$dir/munge/munge.socket.2" || return 1
    slurmctld -D -f "$SLURM_CONF" >>"$dir/log/slurmctld.out" 2>&1 &
    pids+=($!)
    slurmd -D -f "$SLURM_CONF" -N "$node" >>"$dir/log/slurmd.out" 2>&1 &
    pids+=($!)
    wait_until "the node to be idle" node_idle
}

node_idle() {
    [[ "$(sinfo -h -n "$node" -o %t 2>/dev/null)" == idle ]]
}

# Succeeds once every task of array job $1 has ended, or the node can no longer run them (down or
# drained: node_lost says why); fails while any task is pending or running.
declare -A ended_states=([COMPLETED]=1 [FAILED]=1 [CANCELLED]=1 [TIMEOUT]=1 [NODE_FAIL]=1
    [OUT_OF_MEMORY]=1 [BOOT_FAIL]=1 [DEADLINE]=1 [PREEMPTED]=1)
node_lost=""
tasks_ended() {
    local job=$1 lines task state code count=0
    if [[ "$(sinfo -h -n "$node" -o %t 2>/dev/null)" =~ ^(down|drain|drng|fail|maint) ]]; then
        node_lost="$(scontrol -o show node "$node" 2>&1)"
        return 0
    fi
    lines="$(scontrol -o show job "$job" 2>/dev/null)" || return 1
    while read -r task state code; do
        [[ $task =~ ^[0-9]+$ && -n ${ended_states[$state]:-} ]] || return 1
        count=$((count + 1))
    done < <(task_table <<<"$lines")
    ((count == parts))
}

task_table() {
    awk '{ task = state = code = ""
           for (i = 1; i <= NF; i++) {
               if ($i ~ /^ArrayTaskId=/) task = substr($i, 13)
               else if ($i ~ /^JobState=/) state = substr($i, 10)
               else if ($i ~ /^ExitCode=/) code = substr($i, 10)
           }
           print task, state, code }' | sort -n
}

# Runs the parts through the job script as a Slurm array and fills part_status (0 when the task
# COMPLETED, 1 when it FAILED with exit status 1, anything else as it is).
declare -A part_status
run_slurm() {
    local run=$1 job table task state code
    mkdir -p "$scratch/logs"
    # The script's own #SBATCH lines ask for 4 CPUs a task; the node may have fewer. The command
    # line's options take precedence, as for any user.
    job="$(cd "$scratch" && TQ4R_INPUT="$in" TQ4R_OUTPUT="$out" TQ4R_SETTINGS="$settings" TQ4R_RENDER="$render" \
        sbatch --parsable --array="1-$parts" --cpus-per-task=1 \
        --output="$scratch/logs/run$run-task%a.out" "$job_script")" || { show_logs; return 1; }
    job=${job%%;*}
    echo "run $run: submitted array job $job"
    wait_until "array job $job to end" tasks_ended "$job" || return 1
    if [[ -n "$node_lost" ]]; then
        echo "the node cannot run the job: $node_lost"
        show_logs
        return 1
    fi
    table="$(scontrol -o show job "$job" | task_table)"
    while read -r task state code; do
        echo "  task $task: $state, exit code $code"
    done <<<"$table"
    part_status=()
    while read -r task state code; do
        case "$state $code" in
            "COMPLETED 0:0") part_status[$task]=0 ;;
            "FAILED 1:0") part_status[$task]=1 ;;
            *) part_status[$task]="$state $code" ;;
        esac
    done <<<"$table"
}

# The README's local form of GNU parallel, one part a job.
run_parallel() {
    local run=$1 seq exitval signal command k
    # parallel keeps caches in its home folder (~/.parallel): here, the scratch folder's.
    # shellcheck disable=SC2086 # settings are words
    PARALLEL_HOME="$scratch/parallel-home" parallel --joblog "$scratch/joblog$run" \
        "$render" "$in" -O "$out" $settings \
        --shard {}/$parts --skip-existing --jobs 1 --json-lines "$out/part{}.jsonl" \
        ::: $(seq $parts) >"$scratch/parallel$run.out" 2>&1
    echo "run $run: parallel exited with status $?"
    part_status=()
    # Its columns: Seq Host Starttime JobRuntime Send Receive Exitval Signal Command.
    while IFS=$'\t' read -r seq _ _ _ _ _ exitval signal command; do
        [[ $seq == Seq ]] && continue
        k="$(sed -nE 's|.*--shard ([0-9]+)/.*|\1|p' <<<"$command")"
        part_status[$k]=$exitval
        [[ $signal == 0 ]] || part_status[$k]="signal $signal"
        echo "  part $k: exit status $exitval"
    done <"$scratch/joblog$run"
}

#==================================================================================================
# Checks after each run.
declare -A lines_before

# Every output is the plain batch's, byte for byte, and nothing else is in the folder.
outputs_match() {
    local name status=0
    while IFS= read -r name; do
        if [[ ! -f "$whole/$name" ]]; then
            echo "  unexpected: $name"
            status=1
        fi
    done < <(cd "$out" && find . -maxdepth 1 -type f ! -name 'part*.jsonl' -printf '%P\n')
    while IFS= read -r name; do
        cmp -s "$whole/$name" "$out/$name" || { echo "  differs from the plain batch's or missing: $name"; status=1; }
    done < <(cd "$whole" && find . -maxdepth 1 -type f -printf '%P\n')
    return $status
}

# $1: the run (1: everything rendered, later: every good file skipped).
check_run() {
    local run=$1 k failed=() broken_part="" file new tsv expected_inputs
    for ((k = 1; k <= parts; k++)); do
        case "${part_status[$k]:-none}" in
            0) ;;
            1) failed+=("$k") ;;
            *) fail "part $k ended as '${part_status[$k]:-nothing}', neither succeeded nor failed with status 1" ;;
        esac
    done

    outputs_match || fail "run $run: the outputs are not the plain batch's"

    # This run's lines: what each part's file gained.
    : >"$scratch/run$run.tsv"
    for ((k = 1; k <= parts; k++)); do
        file="$out/part$k.jsonl"
        [[ -f "$file" ]] || { fail "part $k wrote no JSON Lines"; continue; }
        new="$(tail -n +$((${lines_before[$k]:-0} + 1)) "$file")"
        lines_before[$k]=$(wc -l <"$file")
        # Each line one JSON object; as a table: part, input, ok, skipped, error.
        if ! tsv="$(jq -e -r --arg k "$k" 'if type == "object" then [$k, .input_file, .ok, (.skipped // false), (.error // "")] | @tsv
                                          else error("not an object") end' <<<"$new")"; then
            fail "part $k: a line is not a JSON object"
            continue
        fi
        [[ -z "$new" ]] || echo "$tsv" >>"$scratch/run$run.tsv"
        grep -q $'\tbroken.wav\t\|/broken.wav\t' <<<"$tsv" && broken_part=$k
    done
    echo "run $run: the parts' new JSON lines (part, input, ok, skipped, error):"
    sed "s|$in/||; s/^/  /" "$scratch/run$run.tsv"

    # Exactly one line per input, all parts together.
    expected_inputs="$( (printf '%s\n' "${names[@]}"; echo broken.wav) | sort)"
    [[ "$(cut -f2 "$scratch/run$run.tsv" | sed "s|^$in/||" | sort)" == "$expected_inputs" ]] \
        || fail "run $run: the parts' JSON Lines do not hold exactly one line per input"

    # The damaged file failed, in its part's lines and its part's status, and only there.
    awk -F'\t' '$2 ~ /\/broken\.wav$/ && $3 == "false" && $4 == "false" && $5 != "" { found = 1 } END { exit !found }' \
        "$scratch/run$run.tsv" || fail "run $run: the damaged file has no line saying it failed"
    [[ ${#failed[@]} -eq 1 && "${failed[0]}" == "$broken_part" ]] \
        || fail "run $run: failed parts: ${failed[*]:-none}; the damaged file is in part ${broken_part:-none}"

    # Every good file rendered (first run), or skipped without being rendered again (later runs).
    local want=false
    ((run > 1)) && want=true
    awk -F'\t' -v want="$want" '$2 !~ /\/broken\.wav$/ && ($3 != "true" || $4 != want) { bad = 1; print "  " $2 } END { exit bad }' \
        "$scratch/run$run.tsv" || fail "run $run: good files whose lines do not say ok with skipped=$want"
}

# Inode, size and modification time (ns) of every output: the same after a rerun means nothing
# was written again.
output_stamps() {
    (cd "$out" && find . -maxdepth 1 -type f ! -name 'part*.jsonl' -printf '%P %i %s %T@\n' | sort)
}

#==================================================================================================
if [[ $mode == slurm ]]; then
    [[ -f "$job_script" ]] || { echo "no job script: $job_script"; exit 1; }
    start_slurm || exit 1
    echo "one-node Slurm up ($((SECONDS - started)) s since the start)"
    runner=run_slurm
else
    runner=run_parallel
fi

$runner 1 || exit 1
check_run 1
before="$(output_stamps)"

# Submitted again, as after an interruption: everything that exists is left alone.
$runner 2 || exit 1
check_run 2
[[ "$(output_stamps)" == "$before" ]] || fail "run 2 wrote outputs again:"$'\n'"$before"$'\n'"now:"$'\n'"$(output_stamps)"

if ((failures)); then
    show_logs
    echo "$failures check(s) failed"
    exit 1
fi
[[ $mode == slurm ]] && stop_slurm
echo "all checks passed in $((SECONDS - started)) s"
