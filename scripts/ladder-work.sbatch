#!/bin/bash
# Ladder workers on a Slurm cluster: each task of the job array is one
# `ladder work` that plays as many matches at once as the task has CPUs.
# Ten workers of four matches each:
#
#   sbatch --array=1-10 --cpus-per-task=4 --time=12:00:00 \
#     --export=ALL,LADDER_SERVER=https://ladder.example.org,LADDER_TOKEN=TOKEN \
#     scripts/ladder-work.sbatch
#
# LADDER: the ladder program (default: the one on PATH); LADDER_CACHE: where
# a worker keeps the robot versions it fetched (default: node-local
# scratch). When the allocation ends (its time limit, or scancel) Slurm
# sends SIGTERM: the worker stops its matches, gives their leases back (the
# server hands them to other workers at once) and exits with status 0
# before Slurm's KillWait runs out.
#SBATCH --job-name=ladder-work
#SBATCH --output=ladder-work-%A-%a.log
set -euo pipefail
: "${LADDER_SERVER:?set LADDER_SERVER to the URL of the ladder}"
: "${LADDER_TOKEN:?set LADDER_TOKEN to a worker token (ladder worker add)}"
cache="${LADDER_CACHE:-${TMPDIR:-/tmp}/ladder-work-$(id -u)}"
exec "${LADDER:-ladder}" work --server "$LADDER_SERVER" --token "$LADDER_TOKEN" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" --cache "$cache"
