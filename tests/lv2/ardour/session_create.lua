-- Ardour's Lua session tool, first process: a new session with one stereo track holding the LV2,
-- whose controls must be the eight parameters as Ardour lists them; Compress and Mode are then set
-- through Ardour's own plug-in controls, the session runs a few cycles and is saved.
-- Environment: TQ4R_SESSION_DIR (a folder that does not exist yet), TQ4R_LV2_URI.

local sessionDir = assert (os.getenv ("TQ4R_SESSION_DIR"), "TQ4R_SESSION_DIR is not set")
local uri = assert (os.getenv ("TQ4R_LV2_URI"), "TQ4R_LV2_URI is not set")

-- What a user sees in Ardour's generic controls: name, range, default, and the kind of control.
local expected = {
  { name = "Input Gain",  lower = -12.0, upper = 12.0, normal = 0.0 },
  { name = "Compress",    lower = 1.1,   upper = 8.0,  normal = 1.1 },
  { name = "Side-Chain",  lower = 0.0,   upper = 1.0,  normal = 0.0, toggled = true },
  { name = "Mode",        lower = 0.0,   upper = 1.0,  normal = 0.0, enumeration = { A = 0, B = 1 } },
  { name = "Output",      lower = 0.0,   upper = 18.0, normal = 0.0 },
  { name = "Auto Level",  lower = 0.0,   upper = 1.0,  normal = 0.0, toggled = true },
  { name = "Input Xfmr",  lower = 0.0,   upper = 1.0,  normal = 0.0, toggled = true },
  { name = "Output Xfmr", lower = 0.0,   upper = 1.0,  normal = 0.0, toggled = true },
}

local function near (a, b) return math.abs (a - b) < 1e-5 end

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy audio backend")
local session = assert (create_session (sessionDir, "lv2", 48000), "the session was not created")

local tracks = session:new_audio_track (2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
local proc = ARDOUR.LuaAPI.new_plugin (session, uri, ARDOUR.PluginType.LV2, "")
assert (not proc:isnil (), "Ardour does not find the LV2 " .. uri)
assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in was not added")

-- Ardour names a control "hidden" when the plug-in asks for it not to be shown (the host's own
-- bypass and free-wheeling ports); every other control input is listed to the user.
local insert = proc:to_insert ()
local plugin = insert:plugin (0)
local listed = {}
for port = 0, plugin:parameter_count () - 1 do
  if plugin:parameter_is_control (port) and plugin:parameter_is_input (port) then
    local control = insert:to_automatable ():automation_control (
      Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
    if not control:isnil () and control:name () ~= "hidden" then
      listed[#listed + 1] = { control = control, port = port }
    end
  end
end

local failures = 0
local function check (ok, message)
  if not ok then
    print ("FAILED: " .. message)
    failures = failures + 1
  end
end

check (#listed == #expected, string.format ("Ardour lists %d controls, not %d", #listed, #expected))
for i, want in ipairs (expected) do
  if listed[i] then
    local control = listed[i].control
    local d = control:desc ()
    local what = string.format ("control %d (%s)", i, control:name ())
    check (control:name () == want.name, what .. ": named, not " .. want.name)
    check (near (d.lower, want.lower) and near (d.upper, want.upper),
           string.format ("%s: range %g..%g, not %g..%g", what, d.lower, d.upper, want.lower, want.upper))
    check (near (d.normal, want.normal), string.format ("%s: default %g, not %g", what, d.normal, want.normal))
    check (near (control:get_value (), want.normal), what .. ": a new instance does not start at the default")
    check (d.toggled == (want.toggled == true), what .. ": switch or not, wrongly")
    check (d.enumeration == (want.enumeration ~= nil), what .. ": enumeration or not, wrongly")
    if want.enumeration then
      local _, described = plugin:get_parameter_descriptor (listed[i].port, ARDOUR.ParameterDescriptor ())
      local points = ARDOUR.LuaAPI.desc_scale_points (described[2])
      for label, value in pairs (want.enumeration) do
        check (points[label] ~= nil and near (points[label], value), what .. ": no choice " .. label)
      end
    end
  end
end

-- The second and fourth controls (Compress, Mode), set as a user or an automation lane sets them.
check (ARDOUR.LuaAPI.set_processor_param (proc, 1, 4.0), "Compress could not be set")
check (ARDOUR.LuaAPI.set_processor_param (proc, 3, 1.0), "Mode could not be set")
-- Until the plug-in has run with them (a wait on the engine, in steps of a second).
repeat until ARDOUR.LuaAPI.wait_for_process_callback (4, 1000)
check (near (ARDOUR.LuaAPI.get_processor_param (proc, 1, true), 4.0), "Compress does not read 4 once set")

check (session:save_state ("", false, false, false, false, false) == 0, "the session was not saved")
close_session ()

if failures > 0 then
  os.exit (1)
end
print ("created, checked and saved " .. sessionDir)
