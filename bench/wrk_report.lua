-- The line the side-by-side scripts read after a wrk run: requests per second,
-- the 50th and 99th latency percentiles in microseconds (wrk prints them
-- rounded), every error wrk counts (a status of 400 and above included) and the
-- bytes per request, which tells a short answer from the whole file.
done = function(summary, latency, requests)
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.status + e.timeout
  io.write(string.format("wrk_report %.1f %d %d %d %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99),
    errors, summary.requests > 0 and math.floor(summary.bytes / summary.requests) or 0))
end
