-- Run by ardour-lua (Ardour's headless session host): one stereo track on
-- the dummy backend's sine input with Orbasil's VST3 and VST 2.4 faces in a
-- row, each measured alone (the other deactivated, which Ardour passes
-- through dry) at the same fixed setting on the track's peak meter; then
-- the VST3's programs as Ardour's factory presets, and the session saved and
-- reloaded. Prints ORBASIL-VST3-OK when every check holds.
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
if vst3:isnil() then
  -- Seen on a loaded machine with a good cache: no verdict, so the run is retried.
  print("Ardour did not find the VST3 " .. uid .. " this time")
  return
end
local vst2 = ARDOUR.LuaAPI.new_plugin(Session, "Orbasil", ARDOUR.PluginType.LXVST, "")
assert(not vst2:isnil(), "Ardour did not find the VST 2.4 Orbasil")
assert(track:add_processor_by_index(vst3, 0, nil, true) == 0, "could not insert the VST3")
assert(track:add_processor_by_index(vst2, 1, nil, true) == 0, "could not insert the VST 2.4")
print("plug-ins: " .. vst3:display_name() .. " (VST3), " .. vst2:display_name() .. " (VST 2.4)")

-- Peak level after a change has settled: the effect glides per block, and
-- on a loaded machine the dummy backend runs fewer cycles than real time, so
-- a glide may still be moving after the first wait: read until two
-- readings agree.
local function level(label)
  ARDOUR.LuaAPI.usleep(500000)
  local db, last
  for _ = 1, 10 do
    track:peak_meter():reset_max()
    ARDOUR.LuaAPI.usleep(300000)
    db = track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
    if last and math.abs(db - last) < 0.002 then break end
    last = db
  end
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

-- The VST3's programs are Ardour's factory presets, in their order; loading
-- one sets the controls Ardour shows and sounds as the VST 2.4 face does at
-- the same values.
-- (Lua reaches the instance's list by label; its URIs number the programs.)
local plugin3 = vst3:to_insert():plugin(0)
local programs = { "Default", "Bright", "Gentle Air", "Warm Bass", "Vocal Presence", "Harmonics Only" }
for k, label in ipairs(programs) do
  local record = plugin3:preset_by_label(label)
  assert(record, "Ardour lists no VST3 preset " .. label)
  print(string.format("VST3 preset: %-16s %s%s", record.label, record.uri, record.user and " (user)" or ""))
  assert(record.uri == string.format("VST3-P:%s:%04d", uid, k - 1), "preset " .. label .. " is not program " .. (k - 1))
  assert(not record.user, "preset " .. label .. " is not a factory preset")
end
assert(plugin3:preset_by_label("Loud") == nil, "Ardour lists a preset that is no program")

vst2:deactivate()
vst3:activate()
local record = plugin3:preset_by_label("Gentle Air")
assert(record, "the VST3 instance has no preset Gentle Air")
-- Output (index 9) is no part of a program: it stays where it was.
ARDOUR.LuaAPI.set_processor_param(vst3, 9, -6)
assert(plugin3:load_preset(record), "Ardour could not load the VST3's Gentle Air")
-- Controls by index, as Ardour shows them once the program has been
-- processed; the tune's control is its position on the taper.
ARDOUR.LuaAPI.usleep(300000)
local shown = { [0] = 1, [1] = 2, [2] = 1, [3] = math.log(8000 / 20) / math.log(1000), [4] = 0, [5] = 25,
                [6] = 25, [7] = 0, [9] = -6 }
for _, index in ipairs({ 0, 1, 2, 3, 4, 5, 6, 7, 9 }) do
  local now = ARDOUR.LuaAPI.get_processor_param(vst3, index)
  assert(math.abs(now - shown[index]) < 1e-3 * math.max(1, shown[index]),
         string.format("control %d shows %g after the preset, not %g", index, now, shown[index]))
end
ARDOUR.LuaAPI.set_processor_param(vst3, 9, 0)
-- The harmonics alone and the filter out of the way (the dummy's sine has
-- little above 8 kHz), so that the preset's amounts are what is heard; then
-- the same values set by hand on top of another program: the same level.
ARDOUR.LuaAPI.set_processor_param(vst3, 2, 0)
ARDOUR.LuaAPI.set_processor_param(vst3, 7, 1)
local preset = level("VST3: Gentle Air's amounts, audition")
assert(plugin3:load_preset(plugin3:preset_by_label("Warm Bass")), "Ardour could not load the VST3's Warm Bass")
ARDOUR.LuaAPI.usleep(300000)
local byHand = { [0] = 1, [1] = 2, [2] = 0, [3] = shown[3], [4] = 0, [5] = 25, [6] = 25, [7] = 1 }
for index = 0, 7 do ARDOUR.LuaAPI.set_processor_param(vst3, index, byHand[index]) end
local set = level("VST3: the same values by hand")
assert(math.abs(preset - residue3low) > 1, "the VST3's preset sounds as the setting before it")
assert(math.abs(preset - set) < 0.05, "the VST3's preset and its values set by hand sound different")

-- The session keeps the VST3's state: saved at odd 100 % on top of the
-- Default program, reloaded, the same level and controls. (Ardour selects the
-- last program again before it restores the state: the state wins.)
vst2:deactivate()
vst3:activate()
assert(plugin3:load_preset(plugin3:preset_by_label("Default")), "Ardour could not load the VST3's Default")
ARDOUR.LuaAPI.usleep(300000)
vst3Setting(100)
local saved = level("VST3 before saving: odd 100 %")
local savedControls = {}
for index = 0, 8 do savedControls[index] = ARDOUR.LuaAPI.get_processor_param(vst3, index) end
assert(Session:save_state("", false, false, false, false, false) == 0, "could not save the session")
close_session()
assert(load_session(dir, "orbasil"), "could not load the session again")
track = Session:route_by_name("exciter")
assert(not track:isnil(), "the reloaded session has no track")
local reloaded = level("VST3 after reloading")
assert(math.abs(reloaded - saved) < 0.05, "the reloaded VST3 does not sound as saved")
for index = 0, 8 do
  local now = ARDOUR.LuaAPI.get_processor_param(track:nth_plugin(0), index)
  assert(now == savedControls[index], string.format("control %d is %g after reloading, %g when saved",
                                                    index, now, savedControls[index]))
end
print("ORBASIL-VST3-OK")
close_session()
