"""The builds a figure compares, taken the one way every figure shares.

A build is given as
  - a build tree (it has build.ninja): its bin/quartzLens as it is; the helper
    programs a figure needs (scan_main, thumb_main...) are brought up to date
    there with ninja, which takes a tree configured with -DQL_BENCH=ON;
  - an installed prefix, or the binary itself: the service only (the floor
    server is compiled from this checkout when a figure needs it);
  - a git revision of this repository (main, HEAD~3, 676087a): its committed
    tree exported into the cache and built there as a Release tree with
    -DQL_BENCH=ON, once; later runs take it from the cache.
Builds run pinned to the build cores."""
import os
import subprocess

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(BENCH)


class BuildError(Exception):
    pass


class Build:
    def __init__(self, label, given, binary, tree, revision, cache, cores):
        self.label, self.given, self.binary, self.tree = label, given, binary, tree
        self.revision, self.cache, self.cores = revision, cache, cores

    def helper(self, name):
        """The path of bin/NAME of this build, built first where it is a tree."""
        if self.tree:
            ninja(self.tree, [name], self.cores)
            return os.path.join(self.tree, "bin", name)
        if name == "floor_server":  # plain POSIX: it needs nothing of the build
            out = os.path.join(self.cache, "floor_server")
            source = os.path.join(BENCH, "floor_server.cpp")
            if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(source):
                os.makedirs(self.cache, exist_ok=True)
                run(self.cores.pin(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-pthread", source, "-o", out]))
            return out
        raise BuildError(f"{self.label} ({self.given}) has no {name}: give a build tree configured with "
                         f"-DQL_BENCH=ON, or a git revision")

    def describe(self):
        what = f"revision {self.revision}" if self.revision else ("build tree" if self.tree else "binary")
        return f"{self.label}: {self.binary} ({what})"


def run(argv, cwd=None):
    done = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise BuildError(f"{' '.join(argv)} failed:\n{done.stdout[-4000:]}")
    return done.stdout


def ninja(tree, targets, cores):
    try:
        return run(cores.pin(["ninja", "-C", tree] + targets))
    except BuildError as error:
        if "unknown target" in str(error):
            raise BuildError(f"{tree} has no {' '.join(targets)}: configure it with -DQL_BENCH=ON") from None
        raise


def revision_of(given):
    done = subprocess.run(["git", "-C", REPO, "rev-parse", "--verify", "--quiet", given + "^{commit}"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def build_revision(sha, cache, cores):
    """The Release tree of revision SHA in the cache, configured and built once."""
    home = os.path.join(cache, sha[:12])
    source, tree = os.path.join(home, "src"), os.path.join(home, "build")
    if not os.path.exists(os.path.join(source, "CMakeLists.txt")):
        os.makedirs(source, exist_ok=True)
        archive = subprocess.Popen(["git", "-C", REPO, "archive", sha], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            raise BuildError(f"git archive {sha} failed")
    if not os.path.exists(os.path.join(tree, "build.ninja")):
        run(cores.pin(["cmake", "-S", source, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                       "-DQL_BENCH=ON"]))
    if "Linking" in ninja(tree, ["quartzLens"], cores):
        print(f"   built {sha[:12]} in {tree}", flush=True)
    return tree


def resolve(given, label, cache, cores):
    path = os.path.abspath(given)
    if os.path.isfile(path) and os.access(path, os.X_OK):
        return Build(label, given, path, None, None, cache, cores)
    if os.path.isdir(path):
        binary = os.path.join(path, "bin", "quartzLens")
        tree = path if os.path.exists(os.path.join(path, "build.ninja")) else None
        if not os.access(binary, os.X_OK):
            raise BuildError(f"no binary at {binary}")
        return Build(label, given, binary, tree, None, cache, cores)
    sha = revision_of(given)
    if not sha:
        raise BuildError(f"{given} is neither a build tree, an installed prefix, a binary nor a git revision")
    tree = build_revision(sha, cache, cores)
    return Build(label, given, os.path.join(tree, "bin", "quartzLens"), tree, sha[:12], cache, cores)


def default_cache():
    return os.environ.get("QL_BENCH_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "ql-bench")

