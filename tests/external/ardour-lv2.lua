-- Run by ardour-lua (Ardour's headless session host): a session on the
-- dummy backend's sine input, one stereo track monitoring its input through
-- urn:orbasil:exciter, and the track's peak meter as the witness that the
-- plug-in processes the audio. Prints ORBASIL-LV2-OK when every check holds.
local dir = assert(os.getenv("ORBASIL_SESSION_DIR"), "ORBASIL_SESSION_DIR not set")

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not backend:isnil(), "no dummy backend")
backend:set_device_name("Sine Wave")
assert(create_session(dir, "orbasil", 48000), "could not create the session")

local track = Session:new_audio_track(2, 2, nil, 1, "exciter", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true, false):front()
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local plugin = ARDOUR.LuaAPI.new_plugin(Session, "urn:orbasil:exciter", ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), "Ardour did not find urn:orbasil:exciter")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "could not insert the plug-in")
print("plug-in: " .. plugin:display_name())

-- Peak level after the change has settled: the effect glides per block, and
-- on a loaded machine the dummy backend runs fewer cycles than real time, so
-- read until two readings agree.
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
  print(string.format("%-28s %8.2f dBFS", label, db))
  return db
end

-- Control ports by their order among the controls: 2 filter mode, 5 odd,
-- 7 audition. The filter is left out so that the dummy sine's frequency
-- does not matter.
local dry = level("defaults")
ARDOUR.LuaAPI.set_processor_param(plugin, 2, 0)
ARDOUR.LuaAPI.set_processor_param(plugin, 5, 0)
ARDOUR.LuaAPI.set_processor_param(plugin, 7, 1)
local residueNone = level("bypass, audition, odd 0")
ARDOUR.LuaAPI.set_processor_param(plugin, 5, 100)
local residueOdd = level("bypass, audition, odd 100")
plugin:deactivate()
local bypassed = level("plug-in deactivated")

assert(dry > -40, "no signal through the track")
assert(residueNone < dry - 40, "audition of no harmonics is not near silence")
assert(residueOdd > residueNone + 20, "odd harmonics did not show in the audition")
assert(math.abs(bypassed - dry) < 3, "the deactivated plug-in does not pass the signal")
print("ORBASIL-LV2-OK")
close_session()
