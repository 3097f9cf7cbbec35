"""File transfer between two real devices: sets of files made on one side, sent by dropping them
onto the viewer or fetched through the remote browser, and compared by SHA-256 on the other."""
import hashlib
import os
import time

from kelu_e2e import E2EError, read_text, wait_for

VIEWER_CLASS = "KeluReachViewer"
BROWSER_CLASS = "KeluRemoteBrowser"
TRANSFERS_CLASS, CANCEL_ALL = "KeluTransfersWindow", 11
CMD_GET_FILES = 5006
BROWSER_ADDRESS, BROWSER_LIST, BROWSER_GET = 24, 25, 27
VK_RETURN = 13
ARABIC_NAME = "\u062a\u0642\u0631\u064a\u0631 \u0627\u0644\u0645\u0628\u064a\u0639\u0627\u062a.txt"
# Written into one file of every set: it must never be readable on the wire.
MARKER = "kelu-file-marker-5531"


def win_path(unix_path):
    """The path as the device's Windows programs see it (Wine maps / to Z:)."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def make_set(folder, big_bytes):
    """An empty file, a one-byte file, a large random file, a nested folder and an Arabic name."""
    os.makedirs(os.path.join(folder, "nested", "deeper"), exist_ok=True)
    open(os.path.join(folder, "empty.bin"), "wb").close()
    with open(os.path.join(folder, "one.bin"), "wb") as f:
        f.write(b"\x2a")
    with open(os.path.join(folder, "big.bin"), "wb") as f:
        left = big_bytes
        while left > 0:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n
    with open(os.path.join(folder, "nested", "deeper", "notes.txt"), "w") as f:
        f.write("notes " + MARKER + "\n")
    with open(os.path.join(folder, ARABIC_NAME), "w", encoding="utf-8") as f:
        f.write("\u0645\u0631\u062d\u0628\u0627\n")


def tree_hashes(folder):
    """Relative path -> SHA-256 of every file below the folder (folders as None)."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(base, d), folder)] = None
        for name in files:
            path = os.path.join(base, name)
            h = hashlib.sha256()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            out[os.path.relpath(path, folder)] = h.hexdigest()
    return out


def part_files(folder):
    return [os.path.join(b, n) for b, _, fs in os.walk(folder) for n in fs
            if n.endswith(".keludesk-part")]


def wait_same_tree(source, target, timeout):
    want = tree_hashes(source)

    def same():
        return os.path.isdir(target) and not part_files(target) and tree_hashes(target) == want
    try:
        wait_for("%s to arrive as %s" % (source, target), same, timeout, step=0.5)
    except Exception:
        got = tree_hashes(target) if os.path.isdir(target) else {}
        raise E2EError("not the same files:\n want %s\n got  %s" % (sorted(want.items()),
                                                                  sorted(got.items())))


def drop(device, *paths):
    if device.wine(["e2e_probe.exe", "--drop", VIEWER_CLASS] + [win_path(p) for p in paths],
                   timeout=60) != 0:
        raise E2EError("could not drop files onto the viewer of " + device.name)


def fetch_with_browser(device, remote_folder):
    """Opens Get files, lists the folder, selects everything in it and gets it."""
    probe = ["e2e_probe.exe"]
    if device.wine(probe + ["--command", VIEWER_CLASS, CMD_GET_FILES], timeout=60) != 0:
        raise E2EError("no viewer to open the remote browser in")
    # The browser lists the top level first and shows its path in the address line: a path
    # typed before that listing is in is replaced by it. The Enter counts once the address line
    # still shows the typed path after it (a later answer for the top level is not shown).
    path = win_path(remote_folder)
    for attempt in range(20):
        if device.wine(probe + ["--set-text", BROWSER_CLASS, BROWSER_ADDRESS, path],
                       timeout=60) == 0:
            device.wine(probe + ["--key", BROWSER_CLASS, BROWSER_ADDRESS, VK_RETURN], timeout=60)
            time.sleep(0.3)
            if device.wine(probe + ["--text-is", BROWSER_CLASS, BROWSER_ADDRESS, path],
                           timeout=60) == 0:
                break
        time.sleep(0.5)
    else:
        raise E2EError("the remote browser's address line did not take the path")
    # The listing arrives from the other device; the Get button takes clicks once rows are
    # selected.
    deadline = time.monotonic() + 20
    while True:
        device.wine(probe + ["--select-all", BROWSER_CLASS, BROWSER_LIST], timeout=60)
        if device.wine(probe + ["--click", BROWSER_CLASS, BROWSER_GET], timeout=60) == 0:
            return
        if time.monotonic() > deadline:
            raise E2EError("the remote browser listed nothing to get in " + remote_folder)
        time.sleep(0.5)


def cancel_while_moving(device, source_file, received_folder):
    """Drops a large file and presses "Cancel all" while it moves: neither the file nor a
    temporary part of it stays in the receiving folder."""
    drop(device, source_file)
    wait_for("the file to be on its way", lambda: bool(part_files(received_folder)), 60,
             step=0.05)
    # The window takes the button's state from the transfers a moment later: press it once it
    # takes clicks.
    deadline = time.monotonic() + 15
    while device.wine(["e2e_probe.exe", "--click", TRANSFERS_CLASS, CANCEL_ALL], timeout=60) != 0:
        if time.monotonic() > deadline or os.path.exists(
                os.path.join(received_folder, os.path.basename(source_file))):
            raise E2EError("no transfers window with a Cancel all button while the file moved")
        time.sleep(0.2)
    target = os.path.join(received_folder, os.path.basename(source_file))
    wait_for("the cancelled file's part to be removed",
             lambda: not part_files(received_folder), 30)
    time.sleep(1)
    if os.path.exists(target) or part_files(received_folder):
        raise E2EError("a cancelled transfer left a file behind")
    device.wait_output("Cancelled", 10)


def resume_across_relay_restart(client, relay, source_file, received_folder, timeout):
    """Drops one large file, restarts the relay while it moves, and checks that the receiver
    went on from what it had (its temporary file never starts again from nothing)."""
    drop(client, source_file)
    seen = {"before": 0}

    def moving():
        parts = part_files(received_folder)
        size = os.path.getsize(parts[0]) if parts else 0
        if size >= 2 << 20:
            seen["before"] = size
            return True
        if os.path.exists(os.path.join(received_folder, os.path.basename(source_file))):
            raise E2EError("the transfer ended before the relay could be stopped")
        return False
    wait_for("the file to be on its way", moving, 60, step=0.05)
    relay.stop()
    time.sleep(1)
    relay.start()
    smallest = seen["before"]
    target = os.path.join(received_folder, os.path.basename(source_file))
    deadline = time.monotonic() + timeout
    while not os.path.exists(target):
        if time.monotonic() > deadline:
            raise E2EError("the interrupted transfer did not finish: " + read_text(client.out)[-1500:])
        for p in part_files(received_folder):
            try:
                smallest = min(smallest, os.path.getsize(p))
            except OSError:
                pass
        time.sleep(0.1)
    if smallest < seen["before"] - (1 << 20):
        raise E2EError("the transfer started again from %d bytes, not from %d" %
                       (smallest, seen["before"]))
    want = tree_hashes(os.path.dirname(source_file))[os.path.basename(source_file)]
    got = tree_hashes(received_folder)[os.path.basename(source_file)]
    if want != got:
        raise E2EError("the resumed file differs")
