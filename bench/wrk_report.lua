-- The line the harness reads after a wrk run: requests per second, the 50th
-- and 99th latency percentiles in microseconds (wrk prints them rounded), every
-- error wrk counts (a status of 400 and above included), the bytes per
-- request, which tells a short answer from the whole file, and the mean
-- latency in microseconds.
-- With QL_WRK_PATHS (paths separated by blanks), the requests go round those
-- paths, each thread from the first: a mix under a fixed number of connections.
local paths = {}
for path in string.gmatch(os.getenv("QL_WRK_PATHS") or "", "%S+") do
  paths[#paths + 1] = path
end
if #paths > 0 then
  local next_path = 0
  request = function()
    next_path = next_path % #paths + 1
    return wrk.format("GET", paths[next_path])
  end
end

done = function(summary, latency, requests)
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.status + e.timeout
  io.write(string.format("wrk_report %.1f %d %d %d %d %.1f\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99),
    errors, summary.requests > 0 and math.floor(summary.bytes / summary.requests) or 0, latency.mean))
end
