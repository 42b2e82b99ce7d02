# A one-node Slurm cluster on 127.0.0.1 for a test, sourced by the cluster
# tests: its own munged, slurmctld and slurmd, on free ports, with every
# state, spool, pid and log file in a scratch folder. After
# start_one_node_cluster, $scratch is that folder, $cpus the node's CPUs and
# SLURM_CONF points at its configuration; when the script exits, its daemons
# stop (by their own process ids) after the test's own stop_test_processes,
# if it defines one, and the folder goes (KEEP_SCRATCH=1 keeps it).

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

cleanup() {
  if declare -F stop_test_processes >/dev/null; then stop_test_processes || true; fi
  for pidfile in "$scratch/slurmd.pid" "$scratch/slurmctld.pid" "$scratch/munge/munged.pid"; do
    if [ -s "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
  done
  sleep 1
  for pidfile in "$scratch/slurmd.pid" "$scratch/slurmctld.pid" "$scratch/munge/munged.pid"; do
    if [ -s "$pidfile" ]; then kill -9 "$(cat "$pidfile")" 2>/dev/null || true; fi
  done
  if [ "${KEEP_SCRATCH:-0}" = 1 ]; then echo "$test_name: scratch kept in $scratch"; else rm -rf "$scratch"; fi
}

# start_one_node_cluster TEST_NAME
start_one_node_cluster() {
  test_name="$1"
  for tool in munged slurmctld slurmd sbatch sinfo; do
    command -v "$tool" >/dev/null || { echo "$test_name: $tool is missing (scripts/install-deps installs it)"; exit 1; }
  done
  [ "$(id -u)" -eq 0 ] || { echo "$test_name: the daemons need root"; exit 1; }
  scratch="$(mktemp -d /tmp/slurm-test-XXXXXX)"
  chmod 755 "$scratch"
  trap cleanup EXIT

  # munge: our own daemon and socket, with the key the package made.
  mkdir -p "$scratch/munge"
  chown munge:munge "$scratch/munge"
  chmod 711 "$scratch/munge"
  local socket="$scratch/munge/munge.socket"
  su -s /bin/sh munge -c "/usr/sbin/munged --socket=$socket --pid-file=$scratch/munge/munged.pid \
    --log-file=$scratch/munge/munged.log --seed-file=$scratch/munge/munged.seed \
    --key-file=/etc/munge/munge.key"
  for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
  munge -S "$socket" -n | unmunge -S "$socket" | grep -q "STATUS: *Success" ||
    { echo "$test_name: munge does not work"; cat "$scratch/munge/munged.log"; exit 1; }

  local host
  host="$(hostname -s)"
  cpus="$(nproc)"
  local conf="$scratch/slurm.conf"
  mkdir -p "$scratch/state" "$scratch/spool"
  cat > "$conf" <<CONF
ClusterName=arenatest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
# A task takes cores, not memory: counting memory too, with the node's default
# RealMemory=1 and a job's default of all of its node's memory, gave each task
# the whole node and ran the plan one task at a time.
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
ReturnToService=2
MpiDefault=none
SchedulerType=sched/backfill
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=arena Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$conf"
  slurmctld -f "$conf"
  slurmd -f "$conf"
  for _ in $(seq 100); do
    sinfo -h -o %T 2>/dev/null | grep -q '^idle' && break
    sleep 0.3
  done
  sinfo -h -o %T | grep -q '^idle' ||
    { echo "$test_name: the node never became idle"; tail -20 "$scratch/slurmctld.log" "$scratch/slurmd.log"; exit 1; }
}
