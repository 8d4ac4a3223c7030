-- wrk_report.lua's line for a run whose requests go round the paths in
-- QL_WRK_PATHS (separated by blanks), each thread from the first: a mix of
-- requests under a fixed number of connections.
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "wrk_report.lua")

local paths = {}
for path in string.gmatch(os.getenv("QL_WRK_PATHS") or "/", "%S+") do
  paths[#paths + 1] = path
end
local next_path = 0

request = function()
  next_path = next_path % #paths + 1
  return wrk.format("GET", paths[next_path])
end
