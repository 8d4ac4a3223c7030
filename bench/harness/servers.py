"""Everything one run starts: servers on the server cores, each on a free
loopback port and known by its pid, and the clients beside them; all of them
stopped by pid when the run ends, however it ends.

The service runs through a link of a name of its own (ql-bench-LABEL) in a
working directory of its own: on a shared machine another job's pkill or
killall of the program's name ended both servers of a run more than once. The
service finds its files through /proc/self/exe, which the link leaves alone."""
import os
import signal
import socket
import subprocess
import time
import urllib.request


class BenchFailure(Exception):
    pass


class Server:
    def __init__(self, name, popen, port, log):
        self.name, self.popen, self.port, self.log = name, popen, port, log

    @property
    def pid(self):
        return self.popen.pid

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def log_tail(self, lines=20):
        try:
            return "\n".join(open(self.log, errors="replace").read().splitlines()[-lines:])
        except OSError:
            return "(no log)"


class Processes:
    def __init__(self, work, server_cores, start_timeout, port_range=None):
        self.work, self.cores, self.start_timeout = work, server_cores, start_timeout
        self.port_range = port_range
        self.running = []
        self.names = {}  # pid: name, for the report of a process that ended early
        self.ports_given = set()

    def free_port(self):
        """A loopback port nothing listens on, and not handed out before in this run."""
        if self.port_range:
            low, _, high = self.port_range.partition("-")
            candidates = range(int(low), int(high or low) + 1)
        else:
            candidates = [0] * 20
        for candidate in candidates:
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", candidate))
                except OSError:
                    continue
                port = s.getsockname()[1]
            if port not in self.ports_given:
                self.ports_given.add(port)
                return port
        raise BenchFailure(f"no free port in {self.port_range or 'the ephemeral range'}")

    def spawn(self, argv, name, cwd=None, env=None, pin=True, stdout=None, quiet=False):
        """Starts ARGV in the background (on the server cores when PIN); its
        output goes to NAME.log in the run's directory unless STDOUT says
        otherwise, and then its standard error to ours unless QUIET."""
        log = os.path.join(self.work, f"{name}.log")
        if stdout is None:
            stdout, stderr = open(log, "ab"), subprocess.STDOUT
        else:
            stderr = subprocess.DEVNULL if quiet else None
        popen = subprocess.Popen(self.cores.pin(argv) if pin else [str(a) for a in argv], cwd=cwd, env=env,
                                 stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        self.running.append(popen)
        self.names[popen.pid] = name
        return popen, log

    def start(self, name, argv, ready_path, port, cwd=None, env=None, timeout=None):
        popen, log = self.spawn(argv, name, cwd=cwd, env=env)
        server = Server(name, popen, port, log)
        self.wait_serving(server, ready_path, timeout or self.start_timeout)
        return server

    def wait_serving(self, server, path, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and server.popen.poll() is None:
            try:
                with urllib.request.urlopen(server.url(path), timeout=2) as answer:
                    if answer.status == 200:
                        return
            except OSError:
                pass
            time.sleep(0.2)
        raise BenchFailure(f"{server.name} did not serve {path} within {timeout} s "
                           f"(status {server.popen.poll()}); its log:\n{server.log_tail()}")

    def link(self, build, name):
        """(a working directory of NAME's own, the link ql-bench-NAME in it to BUILD's binary)."""
        home = os.path.join(self.work, f"cwd-{name}")
        os.makedirs(home, exist_ok=True)
        link = os.path.join(home, f"ql-bench-{name}")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(build.binary, link)
        return home, link

    def service(self, build, scan_dirs, name=None, settings=(), wrapper=(), env=None, timeout=None):
        name = name or build.label
        home, link = self.link(build, name)
        port = self.free_port()
        dirs = ",".join(scan_dirs) if isinstance(scan_dirs, (list, tuple)) else scan_dirs
        argv = list(wrapper) + [link, f"SCAN_DIRS={dirs}", f"PORT={port}"] + list(settings)
        return self.start(name, argv, "/api/config", port, cwd=home, env=env, timeout=timeout)

    def nginx(self, root, directives, ready_path, name="nginx"):
        """nginx serving ROOT with one worker per server core, access_log off, as
        a small machine would run it."""
        prefix = os.path.join(self.work, name)
        for d in ("logs", "tmp"):
            os.makedirs(os.path.join(prefix, d), exist_ok=True)
        os.chmod(self.work, 0o755)  # its workers run unprivileged and read below it
        os.chmod(prefix, 0o755)
        port = self.free_port()
        temp = "".join(f"  {kind}_temp_path {prefix}/tmp;\n" for kind in ("client_body", "proxy", "fastcgi",
                                                                         "uwsgi", "scgi"))
        with open(os.path.join(prefix, "nginx.conf"), "w") as f:
            f.write(f"worker_processes {len(self.cores)};\npid {prefix}/nginx.pid;\n"
                    f"error_log {prefix}/logs/error.log;\ndaemon off;\nevents {{ worker_connections 1024; }}\n"
                    f"http {{\n  access_log off;\n  keepalive_requests 1000000;\n{temp}  {directives}\n"
                    f"  server {{ listen 127.0.0.1:{port}; root {root}; }}\n}}\n")
        return self.start(name, ["nginx", "-p", prefix + "/", "-c", os.path.join(prefix, "nginx.conf"),
                                 "-e", os.path.join(prefix, "logs", "error.log")], ready_path, port)

    def floor(self, build, file, header):
        """bench/floor_server: FILE after the bytes of HEADER, from memory."""
        port = self.free_port()
        return self.start("floor", [build.helper("floor_server"), port, file, header], "/", port)

    def finish(self, popen):
        """Waits for a process started with stdout=PIPE to end on its own: its output."""
        output = popen.stdout.read()
        popen.wait()
        self.running.remove(popen)
        return output

    def stop(self, what):
        popen = what.popen if isinstance(what, Server) else what
        if popen.poll() is None:
            popen.send_signal(signal.SIGTERM)
            try:
                popen.wait(10)
            except subprocess.TimeoutExpired:
                popen.kill()
                popen.wait()
        if popen in self.running:
            self.running.remove(popen)
        if isinstance(what, Server):
            self.ports_given.discard(what.port)

    def close(self):
        """Stops what still runs; a process that had ended before is told with its
        status: -N is signal N (9 KILL or 15 TERM came from outside; 11 SEGV, 6 ABRT
        or 7 BUS are its own)."""
        for popen in list(self.running):
            if popen.poll() is not None:
                print(f"process {popen.pid} ({self.names[popen.pid]}) had ended before the "
                      f"cleanup, exit status {popen.returncode}", flush=True)
            self.stop(popen)

