-- Run by ardour-lua (Ardour's headless session host): one stereo track on
-- the dummy backend's sine input with Orbasil's VST3 and VST 2.4 faces in a
-- row, each measured alone (the other deactivated, which Ardour passes
-- through dry) at the same fixed setting on the track's peak meter. Prints
-- ORBASIL-VST3-OK when every check holds.
local dir = assert(os.getenv("ORBASIL_SESSION_DIR"), "ORBASIL_SESSION_DIR not set")
local uid = assert(os.getenv("ORBASIL_VST3_UID"), "ORBASIL_VST3_UID not set")

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not backend:isnil(), "no dummy backend")
backend:set_device_name("Sine Wave")
assert(create_session(dir, "orbasil", 48000), "could not create the session")

local track = Session:new_audio_track(2, 2, nil, 1, "exciter", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true, false):front()
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local vst3 = ARDOUR.LuaAPI.new_plugin(Session, uid, ARDOUR.PluginType.VST3, "")
assert(not vst3:isnil(), "Ardour did not find the VST3 " .. uid)
local vst2 = ARDOUR.LuaAPI.new_plugin(Session, "Orbasil", ARDOUR.PluginType.LXVST, "")
assert(not vst2:isnil(), "Ardour did not find the VST 2.4 Orbasil")
assert(track:add_processor_by_index(vst3, 0, nil, true) == 0, "could not insert the VST3")
assert(track:add_processor_by_index(vst2, 1, nil, true) == 0, "could not insert the VST 2.4")
print("plug-ins: " .. vst3:display_name() .. " (VST3), " .. vst2:display_name() .. " (VST 2.4)")

-- Peak level after a change has settled: the effect glides per block.
local function level(label)
  ARDOUR.LuaAPI.usleep(500000)
  track:peak_meter():reset_max()
  ARDOUR.LuaAPI.usleep(300000)
  local db = track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
  print(string.format("%-36s %8.2f dBFS", label, db))
  return db
end

-- Controls by index: 2 filter mode, 5 odd, 6 process, 7 audition, 8 the
-- VST3's bypass. VST3 controls take plain values (Ardour converts them with
-- plainParamToNormalized); VST 2.4 controls take normalized ones. The
-- filter is left out so that the dummy sine's frequency does not matter.
local function vst3Setting(odd)
  ARDOUR.LuaAPI.set_processor_param(vst3, 2, 0)
  ARDOUR.LuaAPI.set_processor_param(vst3, 5, odd)
  ARDOUR.LuaAPI.set_processor_param(vst3, 6, 100)
  ARDOUR.LuaAPI.set_processor_param(vst3, 7, 1)
end
local function vst2Setting(odd)
  ARDOUR.LuaAPI.set_processor_param(vst2, 2, 0)
  ARDOUR.LuaAPI.set_processor_param(vst2, 5, odd / 100)
  ARDOUR.LuaAPI.set_processor_param(vst2, 6, 1)
  ARDOUR.LuaAPI.set_processor_param(vst2, 7, 1)
end

vst3:deactivate()
vst2:deactivate()
local dry = level("both deactivated")

vst3:activate()
vst3Setting(100)
local residue3 = level("VST3: audition, odd 100 %")
vst3Setting(30)
local residue3low = level("VST3: audition, odd 30 %")
ARDOUR.LuaAPI.set_processor_param(vst3, 8, 1)
local bypassed3 = level("VST3: bypass parameter on")
ARDOUR.LuaAPI.set_processor_param(vst3, 8, 0)
local back3 = level("VST3: bypass parameter off")
vst3:deactivate()

vst2:activate()
vst2Setting(100)
local residue2 = level("VST 2.4: audition, odd 100 %")
vst2Setting(30)
local residue2low = level("VST 2.4: audition, odd 30 %")

print(string.format("VST3 - VST 2.4: %.3f dB at odd 100 %%, %.3f dB at odd 30 %%",
                    residue3 - residue2, residue3low - residue2low))
assert(dry > -40, "no signal through the track")
assert(math.abs(residue3 - dry) > 3, "the VST3 does not change the signal")
assert(residue3 > residue3low + 3, "the VST3's odd amount does not change the harmonics")
assert(math.abs(residue3 - residue2) < 0.05, "the faces differ at odd 100 %")
assert(math.abs(residue3low - residue2low) < 0.05, "the faces differ at odd 30 %")
assert(math.abs(bypassed3 - dry) < 0.05, "the VST3's bypass does not pass the input")
assert(math.abs(back3 - residue3low) < 0.05, "the VST3 did not return from bypass")

-- The session keeps the VST3's state: saved at odd 100 %, reloaded, the same level.
vst2:deactivate()
vst3:activate()
vst3Setting(100)
local saved = level("VST3 before saving: odd 100 %")
assert(Session:save_state("", false, false, false, false, false) == 0, "could not save the session")
close_session()
assert(load_session(dir, "orbasil"), "could not load the session again")
track = Session:route_by_name("exciter")
assert(not track:isnil(), "the reloaded session has no track")
local reloaded = level("VST3 after reloading")
assert(math.abs(reloaded - saved) < 0.05, "the reloaded VST3 does not sound as saved")
print("ORBASIL-VST3-OK")
close_session()
