"""Where the time or the calls of the service went, by kind of cost rather than
by function, from `perf script -F ip,sym` output.

cpu: each CPU sample goes to exactly one cost. A sample in the kernel goes to
the system call it is in (interrupt work inside a send, such as the loopback
delivering the answer to the client, counts as that send); a sample in user
space to the first frame from the leaf up that names a cost. Lock, futex and
allocator time is split further by the code that took the lock or asked for
memory, so "timers" or "JSON" show up with what they cost around them.

sites: for samples of one probe (malloc, pthread_mutex_lock...), recorded with
call graphs over N requests: calls per request by the nearest two frames of
our own code, and by the first frame past the allocator or the lock.
"""
import collections
import re

# User-space costs, in the order a frame is tried against them.
COSTS = [
    ("locks: pthread mutex/cond (user side)", r"pthread_mutex_lock|pthread_mutex_unlock|__lll_lock|pthread_cond"),
    ("allocator: malloc/free", r"^(malloc|_int_malloc|cfree@|free$|_int_free|__libc_malloc|__libc_free|operator new"
                               r"|operator delete|malloc_consolidate|unlink_chunk|tcache)"),
    ("libc string ops (memmem, memcmp, memmove)", r"^(__GI___memmem|__memcmp|__memmove|__memcpy|__strlen|__memchr"
                                                  r"|__memset|two_way)"),
    ("search: matching and page selection", r"^ql::search$|^ql::search_detail|entry_at|next_name_hit"),
    ("JSON: dump", r"nlohmann::json_abi_v[0-9_]+::detail::serializer<"),
    ("JSON: build, copy, destroy", r"^nlohmann::"),
    ("per-record strings (paths, times, URL encoding)", r"ql::FileMeta|ql::fmt_time|encode_url_path|strftime"),
    ("timers: asio timer queue, expiry, clock", r"epoll_reactor::schedule_timer|epoll_reactor::cancel_timer"
                                                r"|timer_queue<|basic_waitable_timer|clock_gettime|steady_clock::now"),
    ("connection slots", r"ql::web::ConnectionSlots::"),
    ("beast: request parser", r"boost::beast::http::basic_parser|boost::beast::http::parser"),
    ("beast: fields, serializer, buffer sequences", r"boost::beast::http::(basic_fields|serializer|detail::write)"
                                                    r"|buffers_cat|buffers_prefix|buffers_suffix"),
    ("beast: stream (read/write ops and their timeouts)", r"boost::beast::basic_stream"),
    ("asio: executors, strands, handler memory", r"any_executor|strand|thread_info_base|executor_function"
                                                 r"|handler_work|recycling_allocator"),
    ("asio: scheduler and reactor", r"boost::asio::detail::(scheduler|epoll_reactor|reactive_socket"
                                    r"|descriptor_state|socket_ops)"),
    ("shared_ptr reference counts", r"_Sp_counted_base"),
    ("boost.url", r"boost::urls"),
    ("our request path (routing, admission, handlers, finishing)", r"^ql::"),
    ("other user code", r"."),
]
# Kernel samples: the system call they are in.
SYSCALLS = [
    ("kernel: send (sendmsg/write/sendfile, loopback delivery included)",
     r"__x64_sys_(sendmsg|sendto|write|writev|sendfile64|splice)$"),
    ("kernel: receive (recvmsg/read)", r"__x64_sys_(recvmsg|recvfrom|read|readv|pread64)$"),
    ("kernel: futex (lock waits, thread wake-ups)", r"__se_sys_futex|do_futex"),
    ("kernel: epoll_wait", r"__x64_sys_epoll_(p?wait)"),
    ("kernel: other system calls", r"entry_SYSCALL_64"),
]
KERNEL_OTHER = "kernel: outside system calls (interrupts, scheduling)"
# Who took a lock, waited in futex or asked for memory.
OWNERS = [
    ("timers", r"schedule_timer|cancel_timer|timer_queue|basic_waitable_timer|wait_handler"),
    ("connection slots", r"ConnectionSlots"),
    ("strands", r"strand_executor_service"),
    ("scheduler (post, run, wake a thread)", r"scheduler::"),
    ("reactor (start_op, perform_io)", r"epoll_reactor"),
    ("JSON", r"nlohmann::"),
    ("search", r"^ql::search$|^ql::search_detail|^ql::\(anonymous namespace\)::(next_name_hit|entry_at)"),
    ("beast", r"boost::beast"),
    ("our code", r"^ql::"),
]
SPLIT = ("locks", "allocator", "kernel: futex", "libc string ops")


def samples(path):
    """Yields each sample's frames, leaf first, kernel frames marked."""
    frames = []
    for line in open(path, errors="replace"):
        if line[:1] not in ("\t", " "):
            if frames:
                yield frames
            frames = []
            continue
        parts = line.strip().split(None, 1)
        if len(parts) == 2:
            kernel = parts[0].startswith("ffffffff")
            frames.append((parts[1], kernel))
    if frames:
        yield frames


def compiled(table):
    return [(name, re.compile(pattern)) for name, pattern in table]


def classify(frames, costs, syscalls):
    """Returns (cost, index of the frame that decided it)."""
    if frames[0][1]:
        for i, (name, kernel) in enumerate(frames):
            hit = next((n for n, r in syscalls if r.search(name)), None)
            if hit:
                return hit, i
            if not kernel:
                return KERNEL_OTHER, i
        return KERNEL_OTHER, len(frames) - 1
    for i, (name, _) in enumerate(frames):
        hit = next((n for n, r in costs if r.search(name)), None)
        if hit:
            return hit, i
    return "other user code", 0


def cpu(script):
    costs, syscalls, owners = compiled(COSTS), compiled(SYSCALLS), compiled(OWNERS)
    count, split, total = collections.Counter(), collections.defaultdict(collections.Counter), 0
    for frames in samples(script):
        total += 1
        cost, i = classify(frames, costs, syscalls)
        count[cost] += 1
        if cost.startswith(SPLIT):
            who = next((n for name, _ in frames[i + 1:] for n, r in owners if r.search(name)), "other")
            split[cost][who] += 1
        elif cost == "other user code":
            split[cost][short(frames[i][0])[:70]] += 1
    print(f"    {total} samples")
    order = [n for n, _ in SYSCALLS] + [KERNEL_OTHER] + [n for n, _ in COSTS]
    for name in sorted(order, key=lambda n: -count[n]):
        if not count[name]:
            continue
        print(f"    {100 * count[name] / total:6.1f}%  {name}")
        for who, v in split[name].most_common(6 if name != "other user code" else 3):
            if 100 * v / total >= 0.1:
                print(f"                {100 * v / total:5.1f}%  {'in' if name == 'other user code' else 'by'} {who}")


def short(name):
    """A frame without its template arguments and parameters."""
    name = name.replace("(anonymous namespace)", "{anon}")
    out, depth = [], 0
    for ch in name:
        depth += ch == "<"
        if depth == 0:
            out.append(ch)
        depth -= ch == ">"
    text = "".join(out)
    return (text if "{lambda" in text else re.sub(r"\(.*", "", text))[:100]


def sites(script, requests, top=12):
    skip = re.compile(r"^(malloc|__GI___libc_malloc|__libc_malloc|operator new|std::|__gnu_cxx::|_int_malloc"
                      r"|pthread_mutex_lock|___pthread_mutex_lock|\[unknown\])")
    ours, first, total = collections.Counter(), collections.Counter(), 0
    for frames in samples(script):
        total += 1
        names = [n for n, _ in frames]
        own = [short(n) for n in names if n.startswith("ql::")][:2]
        ours[" <- ".join(own) if own else "(no frame of ours)"] += 1
        first[next((short(n) for n in names if not skip.match(n)), "?")] += 1
    n = requests
    print(f"    {total} calls, {total / n:.1f} per request")
    print("    -- by the nearest frames of our code")
    for key, v in ours.most_common(top):
        print(f"    {v / n:9.2f}/req  {key}")
    print("    -- by the first frame past the allocator or lock")
    for key, v in first.most_common(top):
        print(f"    {v / n:9.2f}/req  {key}")

