"""What every loopback test server does around its own work: it logs to a
file, announces that it answers through a ready file, and leaves when it is
told to (SIGTERM, SIGINT) or when the test program that started it is gone.
The servers import it from their own folder.
"""
import json
import os
import signal
import sys
import threading
import time

# Seconds a server waits for what a test must do (release a held transfer,
# open a gate) or for its own store before it takes that for hung: the
# ceiling of every wait of the suite (kHungAfter in Waits.h), far above what
# a step takes on a machine whose every core is busy with other work.
HUNG_AFTER = 240


def load_config():
    """The JSON object of the file named by the first argument."""
    with open(sys.argv[1], encoding="utf-8") as f:
        return json.load(f)


def log_to(path):
    """Sends standard error, and with it every log line, to the end of path."""
    log = open(path, "a", buffering=1)
    os.dup2(log.fileno(), 2)
    return log


def announce(ready_file, text):
    """Writes text to ready_file through a rename, so the starter, which waits
    for the file to exist, never reads half of it."""
    with open(ready_file + ".part", "w") as f:
        f.write(text)
    os.rename(ready_file + ".part", ready_file)


def exit_now(*_):
    os._exit(0)


def stop_when_told(owner_pid, stop=exit_now):
    """Runs stop on SIGTERM or SIGINT, and when owner_pid (when given) is gone:
    a test program that crashes never sends SIGTERM."""
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if not owner_pid:
        return

    def watch():
        while True:
            try:
                os.kill(owner_pid, 0)
            except ProcessLookupError:
                stop()
            time.sleep(1)

    threading.Thread(target=watch, daemon=True).start()


def wait_forever():
    """Keeps the main thread, where the signal handlers run, alive while the
    servers serve on threads of their own."""
    while True:
        time.sleep(3600)
