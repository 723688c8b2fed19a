#!/bin/bash
# Levels a folder of audio files as a Slurm array job: each task renders one part of the folder
# with tq4r-render, and the tasks together render every file once.
#
#   sbatch level-archive.sbatch
#
# Set the folders and settings below, or in the environment when submitting (sbatch passes it on).
# After a task failed, was cancelled or ran out of time, submit the same array again: files whose
# output exists are skipped, so only what is missing is rendered. Submit the whole array, not one
# task of it, since the number of parts is the array's size. Each task appends a line per file to a
# JSON Lines file of its own in the output folder. A task whose part holds a file that could not be
# rendered exits with status 1, which Slurm shows as FAILED; its lines say which file and why.
#SBATCH --job-name=level-archive
#SBATCH --array=1-8
#SBATCH --cpus-per-task=4
#SBATCH --output=level-archive-%A_%a.out

TQ4R_INPUT="${TQ4R_INPUT:-/archive/2024}"        # the folder to level (not its sub-folders)
TQ4R_OUTPUT="${TQ4R_OUTPUT:-/archive/leveled}"   # the outputs and each task's JSON Lines
TQ4R_SETTINGS="${TQ4R_SETTINGS:---ratio 4 --auto-level on}" # the renderer's settings, as words
TQ4R_RENDER="${TQ4R_RENDER:-tq4r-render}"        # the renderer, found on PATH by default

set -eu
mkdir -p "$TQ4R_OUTPUT"
# exec: the task's exit status is the renderer's. TQ4R_SETTINGS is split into words on purpose.
exec "$TQ4R_RENDER" "$TQ4R_INPUT" -O "$TQ4R_OUTPUT" $TQ4R_SETTINGS --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" --skip-existing \
    --json-lines "$TQ4R_OUTPUT/part$SLURM_ARRAY_TASK_ID.jsonl"
