#!/usr/bin/python3
"""Starts one program on the current X display and times its start-up from X events.

    startup_observer.py [--quiet S] [--timeout S] [--band X,Y,W,H] [--log FILE]
                        [--frames DIR] -- PROGRAM [ARGS...]

Prints one JSON object; times are ms from the launch:
  map          the program's top-level window was mapped
  window       the first frame painted into it (first damage after the map)
  cards        the first frame whose list band (a strip across the window below its
               bars, see --band) holds more than one flat colour; null if it never does
  cards_final  the frame from which that band did not change any more
  settled      the last frame before --quiet seconds without one
  frames       frames seen (several within CATCH_UP_S count as one)
  longest_gap  [ms, at]: the longest wait between two frames after the first, and the
               time of the frame that ended it (a busy main thread shows here)
  rss_peak_kb  VmHWM just before SIGTERM; observer_cpu_ms is this script's own cost

Damage is tracked on the root window from before the launch, so no frame can slip
past; under bare Xvfb (no window manager) the program's window is a child of the root.
Nothing is polled: the damage is cleared after frames, at most every CATCH_UP_S, and
the band read back after frames, at most every READ_GAP_S, so a spinner drawing
hundreds of frames a second (Xvfb has no vsync) does not make this script eat the CPU
the program needs. A band read counts from the first frame after the read before it:
exact when frames paused before the change (as the app's do), else up to READ_GAP_S
early; the other times are good to CATCH_UP_S.
"""

import argparse
import hashlib
import json
import os
import resource
import select
import signal
import subprocess
import sys
import time

from Xlib import X, Xatom, display
from Xlib.ext import damage
from Xlib.protocol import display as protocol_display

# python-xlib turns a part-read reply back into bytes one byte at a time (bytes() of an
# object without the buffer protocol), which cost more CPU than the rest of this script.
protocol_display.bytesview.__bytes__ = lambda self: self.view.tobytes()

CATCH_UP_S = 0.02
READ_GAP_S = 0.05


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quiet", type=float, default=2.0, help="seconds without a frame that count as settled")
    p.add_argument("--timeout", type=float, default=60.0, help="seconds before giving up on settling")
    p.add_argument("--band", default="0,120,-24,48",
                   help="x,y,width,height of the list band in window pixels; a width <= 0 is the "
                        "window width less that much (keeps the scroll bar out); default %(default)s")
    p.add_argument("--log", help="the program's output goes here (default: discarded)")
    p.add_argument("--frames", help="debug: save the whole window as PPM at every band read")
    p.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args()
    if a.command[:1] == ["--"]:
        a.command = a.command[1:]
    if not a.command:
        p.error("no program given")
    return a


def peak_rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def save_ppm(path, data, width, height):
    rgb = bytearray(width * height * 3)  # ZPixmap at depth 24 is BGRX
    rgb[0::3] = data[2::4]
    rgb[1::3] = data[1::4]
    rgb[2::3] = data[0::4]
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.write(rgb)


def overlaps(r, x, y, w, h):
    return r.x < x + w and r.x + r.width > x and r.y < y + h and r.y + r.height > y


class Observer:
    def __init__(self, args):
        self.args = args
        self.d = display.Display()
        screen = self.d.screen()
        self.root = screen.root
        if not self.d.has_extension("DAMAGE"):
            sys.exit("startup_observer: the X server has no DAMAGE extension")
        self.d.damage_query_version()
        self.damage_event = self.d.extension_event.DamageNotify
        # Events only when the damaged box grows: until it is cleared, more frames of the
        # same window cost nothing.
        self.damage = self.root.damage_create(damage.DamageReportBoundingBox)
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        # A pointer over the window would add hover frames.
        self.root.warp_pointer(screen.width_in_pixels - 1, screen.height_in_pixels - 1)
        self.stamp_window = self.root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, X.InputOnly,
                                                    event_mask=X.PropertyChangeMask)
        self.d.sync()
        self.queued = []
        self.win = None
        self.rect = None  # the window in root coordinates
        self.band = None  # in window coordinates
        self.last_frame = None  # server time
        self.damaged = False  # an event came since the damage was last cleared
        self.band_dirty = False
        self.last_catch_up = 0.0
        self.last_read = 0.0
        self.unread_since = None  # server time of the first frame after the last band read
        self.band_reads = []  # (ms, digest, has_ink)
        self.result = {"map": None, "window": None, "cards": None, "cards_final": None, "settled": None,
                       "frames": 0, "longest_gap": [0, None], "window_rect": None, "rss_peak_kb": None, "exit": None, "error": None}

    def server_now(self):
        """The server's clock (ms), read as the time of a property change on our own window."""
        self.stamp_window.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"t")
        self.d.flush()
        while True:
            e = self.d.next_event()
            if e.type == X.PropertyNotify and e.window.id == self.stamp_window.id:
                return e.time
            self.queued.append(e)

    def since_launch(self, server_ms):
        return (server_ms - self.launch) & 0xFFFFFFFF

    def server_estimate(self):
        return self.launch + (time.monotonic() - self.launch_mono) * 1000

    def place(self, x, y, width, height):
        self.rect = (x, y, width, height)
        self.result["window_rect"] = list(self.rect)
        bx, by, bw, bh = (int(v) for v in self.args.band.split(","))
        if bw <= 0:
            bw += width
        self.band = (bx, by, min(bw, width - bx), min(bh, height - by))

    def handle(self, e):
        if e.type == X.MapNotify and self.win is None and e.event.id == self.root.id and not e.override:
            self.win = e.window
            self.result["map"] = round(self.server_estimate() - self.launch)
            g = self.win.get_geometry()
            pos = self.win.translate_coords(self.root, 0, 0)
            self.place(-pos.x, -pos.y, g.width, g.height)
        elif e.type == X.ConfigureNotify and self.win is not None and e.window.id == self.win.id:
            self.place(e.x, e.y, e.width, e.height)
        elif e.type == self.damage_event:
            self.damaged = True
            if self.win is not None and overlaps(e.area, *self.rect):
                self.frame(e)

    def frame(self, e):
        if self.last_frame != e.timestamp:
            self.result["frames"] += 1
            if self.last_frame is not None:
                gap = (e.timestamp - self.last_frame) & 0xFFFFFFFF
                if gap > self.result["longest_gap"][0]:
                    self.result["longest_gap"] = [gap, self.since_launch(e.timestamp)]
        self.last_frame = e.timestamp
        if self.unread_since is None:
            self.unread_since = e.timestamp
        if self.result["window"] is None:
            self.result["window"] = self.since_launch(e.timestamp)
        x, y = self.rect[:2]
        bx, by, bw, bh = self.band
        if overlaps(e.area, x + bx, y + by, bw, bh):
            self.band_dirty = True

    def catch_up(self, now):
        # Done before every band read, so a frame drawn after the read brings an event.
        self.d.damage_subtract(self.damage)
        self.d.flush()
        self.damaged = False
        self.last_catch_up = now

    def read_band(self):
        self.band_dirty = False
        self.last_read = time.monotonic()
        at = self.since_launch(self.unread_since if self.unread_since is not None else self.last_frame)
        self.unread_since = None
        bx, by, bw, bh = self.band
        if bw <= 0 or bh <= 0:
            return
        try:
            if self.args.frames:
                os.makedirs(self.args.frames, exist_ok=True)
                whole = self.win.get_image(0, 0, self.rect[2], self.rect[3], X.ZPixmap, 0xFFFFFFFF).data
                save_ppm(os.path.join(self.args.frames, "%04d-%06dms.ppm" % (len(self.band_reads), at)),
                         whole, self.rect[2], self.rect[3])
            data = self.win.get_image(bx, by, bw, bh, X.ZPixmap, 0xFFFFFFFF).data
        except Exception as ex:  # the window went away
            self.result["error"] = "band not readable: %s" % ex
            return
        ink = data != data[:4] * (len(data) // 4)
        self.band_reads.append((at, hashlib.blake2b(data, digest_size=16).digest(), ink))

    def run(self):
        a = self.args
        out = open(a.log, "wb") if a.log else subprocess.DEVNULL
        self.launch = self.server_now()
        self.launch_mono = time.monotonic()
        proc = subprocess.Popen(a.command, stdout=out, stderr=subprocess.STDOUT if a.log else subprocess.DEVNULL)
        deadline = self.launch_mono + a.timeout
        r = self.result
        while True:
            for e in self.queued:
                self.handle(e)
            self.queued.clear()
            while self.d.pending_events():
                self.handle(self.d.next_event())
            now = time.monotonic()
            read_due = self.band_dirty and now - self.last_read >= READ_GAP_S
            if self.damaged and (read_due or self.result["window"] is None
                                 or now - self.last_catch_up >= CATCH_UP_S):
                self.catch_up(now)
            if read_due:
                self.read_band()
            if proc.poll() is not None:
                r["error"] = "the program ended by itself (status %s)" % proc.returncode
                break
            if now > deadline:
                r["error"] = "not settled within %g s" % a.timeout
                break
            wait = 0.5
            if self.last_frame is not None:
                quiet_for = (self.server_estimate() - self.last_frame) / 1000
                if quiet_for >= a.quiet:
                    r["settled"] = self.since_launch(self.last_frame)
                    break
                wait = a.quiet - quiet_for
            if self.damaged:
                wait = min(wait, CATCH_UP_S - (now - self.last_catch_up))
            if self.band_dirty:
                wait = min(wait, READ_GAP_S - (now - self.last_read))
            # A reply read meanwhile may have brought events along: the socket would not tell.
            if not self.d.pending_events():
                select.select([self.d], [], [], min(max(wait, 0.001), deadline - now))
        if self.last_frame is not None and proc.poll() is None:
            self.read_band()  # the band as it settled

        inked = [t for t, _, ink in self.band_reads if ink]
        r["cards"] = inked[0] if inked else None
        if self.band_reads and self.band_reads[-1][2]:
            final = self.band_reads[-1][1]
            for t, digest, _ in reversed(self.band_reads):
                if digest != final:
                    break
                r["cards_final"] = t

        r["rss_peak_kb"] = peak_rss_kb(proc.pid)
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                r["error"] = "killed: still running 15 s after SIGTERM"
        r["exit"] = proc.returncode
        r["band_reads"] = len(self.band_reads)
        own = resource.getrusage(resource.RUSAGE_SELF)
        r["observer_cpu_ms"] = round((own.ru_utime + own.ru_stime) * 1000)
        print(json.dumps(r), flush=True)
        return 0 if r["error"] is None and r["window"] is not None else 1


if __name__ == "__main__":
    sys.exit(Observer(parse_args()).run())
