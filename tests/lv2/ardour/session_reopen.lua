-- Ardour's Lua session tool, second process: the session saved by session_create.lua opens with
-- the values set there on Ardour's controls; after a few cycles it is saved again, so that the
-- plug-in's own saved state shows what it ran with once reopened.
-- Environment: TQ4R_SESSION_DIR.

local sessionDir = assert (os.getenv ("TQ4R_SESSION_DIR"), "TQ4R_SESSION_DIR is not set")

local function near (a, b) return math.abs (a - b) < 1e-5 end

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy audio backend")
local session = assert (load_session (sessionDir, "lv2"), "the session did not open")
local track = session:route_by_name ("Track")
assert (not track:isnil (), "the track is gone")
local proc = track:nth_plugin (0)
assert (not proc:isnil (), "the plug-in is gone")

-- Control n of the plug-in (n counts its control inputs) and the value it must read.
local expected = { [0] = 0.0, [1] = 4.0, [2] = 0.0, [3] = 1.0, [4] = 0.0, [5] = 0.0, [6] = 0.0, [7] = 0.0 }
local failures = 0
for n, want in pairs (expected) do
  local value = ARDOUR.LuaAPI.get_processor_param (proc, n, true)
  if not near (value, want) then
    print (string.format ("FAILED: control %d reads %g after reopening, not %g", n, value, want))
    failures = failures + 1
  end
end

repeat until ARDOUR.LuaAPI.wait_for_process_callback (4, 1000)
assert (session:save_state ("", false, false, false, false, false) == 0, "the session was not saved")
close_session ()

if failures > 0 then
  os.exit (1)
end
print ("reopened with the values set before")
