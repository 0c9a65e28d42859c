"""Wall times of whole program runs for the bench scripts, taken in turns so
that a noisy machine's load falls on every command alike."""

import os
import resource
import shutil
import statistics
import time


def installed_copy(program, folder):
    """A copy of program in folder, made as an installer makes its files, to
    be timed in place of the build's own.

    A program run straight from the linker's output starts slower than a
    copy of the same bytes: about 0.2 ms more per run of kq here, with as
    many page faults, so the cost lies in how the kernel holds the file the
    linker wrote. An installed program (or plocate, from its package) is a
    file written whole, so each build is timed from such a copy."""
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, copy)
    return copy


def timed(command, env):
    """Seconds that one run of command takes, its output to /dev/null.

    The program is started with posix_spawn, as a shell's or a script's
    spawn would: subprocess's own machinery (its error pipe, closing every
    other descriptor) adds a fifth of a millisecond or more to every run
    (1.23 against 1.01 ms for true here), which would weigh on a
    few-millisecond program as if it were its own."""
    start = time.perf_counter()
    null = [(os.POSIX_SPAWN_OPEN, fd, "/dev/null", os.O_RDWR, 0) for fd in (0, 1, 2)]
    pid = os.posix_spawnp(command[0], command, env, file_actions=null)
    os.waitpid(pid, 0)
    return time.perf_counter() - start


def timed_with_cpu(command, env):
    """As timed, with the CPU seconds (user and system) the run took too."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall = timed(command, env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


def alternated(commands, env, runs):
    """Per command its times, sorted: the commands run in turn, each run
    starting one further along, so each goes first as often as the others."""
    times = [[] for _ in commands]
    for k in range(runs):
        for j in range(len(commands)):
            c = (k + j) % len(commands)
            times[c].append(timed(commands[c], env))
    return [sorted(t) for t in times]


def paired(a, b, env, runs):
    """Medians of a and b, run alternately, each going first every other time."""
    ta, tb = alternated([a, b], env, runs)
    return statistics.median(ta), statistics.median(tb)


def quartiles(t):
    """The first and third quartiles of sorted times."""
    return t[len(t) // 4], t[(3 * len(t)) // 4]


def spread(t):
    """The first and third quartiles of sorted times, in ms."""
    return "%.2f-%.2f" % tuple(q * 1e3 for q in quartiles(t))
