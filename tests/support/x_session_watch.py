#!/usr/bin/python3
# The first two of x-session's three processes (see its header): the script as it was started, which
# passes every ending signal on and returns the session's status, and the watcher, in a session of
# its own, the child subreaper of all the session starts, which ends whatever is left when the
# session has ended and ends the session when the script does.
#
#   x_session_watch.py SCRIPT COMMAND [ARGS...]     runs SCRIPT COMMAND [ARGS...] as the session
#
# Signals are blocked and taken one by one, so that none is lost between two steps; the session gets
# them unblocked and at their defaults.
import ctypes, os, signal, sys, time

PR_SET_PDEATHSIG, PR_SET_CHILD_SUBREAPER = 1, 36
ENDS = {signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM}
WATCHED = ENDS | {signal.SIGCHLD}
# How long the session may take over its orderly end once it is asked to end.
END_SECONDS = 60
libc = ctypes.CDLL(None, use_errno=True)


def say(text):
    os.write(2, ("x-session: " + text + "\n").encode())


def prctl(option, value):
    if libc.prctl(option, value, 0, 0, 0) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, "prctl " + str(option) + ": " + os.strerror(errno))


def exit_code(status):
    code = os.waitstatus_to_exitcode(status)
    return 128 - code if code < 0 else code


def children():
    """The ids of this process's children, its own and those it adopted."""
    kids = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/" + task + "/children") as f:
                kids += [int(pid) for pid in f.read().split()]
        except OSError:
            pass
    return kids


def reap(watched=None):
    """Reaps every child that has ended; the status of `watched` when it was one of them."""
    found = None
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return found
        if pid == 0:
            return found
        if pid == watched:
            found = status


def signal_all(pids, signum):
    for pid in pids:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass


def sweep():
    """Ends every child: asked first (a daemon tidies up: a bus removes its socket) and given a
    second, then killed until none is left; a killed one's own children come here in turn."""
    reap()
    signal_all(children(), signal.SIGTERM)
    for _ in range(20):
        reap()
        if not children():
            return
        time.sleep(0.05)
    for _ in range(600):
        reap()
        kids = children()
        if not kids:
            return
        signal_all(kids, signal.SIGKILL)
        time.sleep(0.05)
    say("processes left running: " + " ".join(str(pid) for pid in children()))


def start_session(script, args):
    watcher = os.getpid()
    pid = os.fork()
    if pid:
        return pid
    try:
        # Python ignores SIGPIPE and SIGXFSZ; the session and its programs get every signal as usual.
        for s in WATCHED | {signal.SIGPIPE, signal.SIGXFSZ}:
            signal.signal(s, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_SETMASK, set())
        prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != watcher:
            os._exit(128 + signal.SIGTERM)
        prctl(PR_SET_CHILD_SUBREAPER, 1)
        os.execve(script, [script] + args, dict(os.environ, KELO_X_SESSION_ROLE="session"))
    except BaseException as e:
        say("cannot start the session: " + str(e))
    os._exit(127)


def watch(script_pid, script, args):
    os.setsid()
    prctl(PR_SET_CHILD_SUBREAPER, 1)
    prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != script_pid:
        return 128 + signal.SIGTERM
    session = start_session(script, args)
    status, asked, deadline = None, False, None
    while status is None:
        if deadline is None:
            info = signal.sigwaitinfo(WATCHED)
        else:
            info = signal.sigtimedwait(WATCHED, max(0.0, deadline - time.monotonic()))
        if info is None:
            say("the session did not end within " + str(END_SECONDS) + " s of being asked to; killing it")
            os.kill(session, signal.SIGKILL)
            deadline = None
        elif info.si_signo == signal.SIGCHLD:
            status = reap(session)
        elif not asked:
            asked = True
            os.kill(session, signal.SIGTERM)
            deadline = time.monotonic() + END_SECONDS
    sweep()
    return exit_code(status)


def main(script, args):
    parent = os.getppid()
    for s in WATCHED:
        signal.signal(s, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_BLOCK, WATCHED)
    prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    ended_by = None if os.getppid() == parent else signal.SIGTERM
    me = os.getpid()
    watcher = os.fork()
    if watcher == 0:
        code = 1
        try:
            code = watch(me, script, args)
        except BaseException as e:
            say("the watcher failed: " + str(e))
        finally:
            os._exit(code)
    if ended_by:
        os.kill(watcher, signal.SIGTERM)
    while True:
        info = signal.sigwaitinfo(WATCHED)
        if info.si_signo != signal.SIGCHLD:
            ended_by = ended_by or info.si_signo
            os.kill(watcher, signal.SIGTERM)
            continue
        pid, status = os.waitpid(watcher, os.WNOHANG)
        if pid == watcher:
            return 128 + ended_by if ended_by else exit_code(status)


sys.exit(main(sys.argv[1], sys.argv[2:]))
