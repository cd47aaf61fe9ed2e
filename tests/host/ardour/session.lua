-- Drives one step of the Ardour host test inside ardour7-lua (None (Dummy) backend, no display).
-- The step and its inputs come from the environment; results are printed as "KEY ..." lines that
-- ardour_host_test.py reads.
--   BRIM_STEP     create | inspect
--   BRIM_DIR, BRIM_NAME                   session folder and name
--   BRIM_CHANNELS 1 or 2                  track width (create)
--   BRIM_TYPE     LV2 | VST3, BRIM_ID     plug-in to insert (create)
--   BRIM_SET      "id=value;id=value"     parameters to set, in the plug-in's own units (create)
--   BRIM_TOGGLE   label of the Ultra control: turn it off and on again, report the latency each time (inspect)

dofile (os.getenv ("BRIM_LUA_LIB"))

local step = os.getenv ("BRIM_STEP")
local dir, name = os.getenv ("BRIM_DIR"), os.getenv ("BRIM_NAME")

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
backend:set_device_name ("Silence")

local function settle (proc)
	-- Latency and parameter changes reach Ardour through processing: wait until the plug-in's
	-- latency has held still for 0.6 s (at most 5 s; a loaded machine runs fewer cycles).
	local last, since = proc:signal_latency (), 0
	for _ = 1, 50 do
		sleep (0.1)
		local now = proc:signal_latency ()
		if now == last then since = since + 1 else last, since = now, 0 end
		if since >= 6 then return end
	end
end

local function print_params (proc, key)
	for label, c in pairs (brim_controls (proc)) do
		print (string.format ("%s %s\t%.6f", key or "PARAM", label, c:get_value ()))
	end
end

local function create ()
	local s = create_session (dir, name, 48000)
	assert (s, "cannot create session")
	local _, t = brim_new_track (s, tonumber (os.getenv ("BRIM_CHANNELS")))

	local ptype = os.getenv ("BRIM_TYPE") == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
	local proc = ARDOUR.LuaAPI.new_plugin (s, os.getenv ("BRIM_ID"), ptype, "")
	assert (not proc:isnil (), "plug-in not found")
	assert (t:add_processor_by_index (proc, 0, nil, true) == 0, "cannot insert the plug-in")
	local pi = proc:to_insert ()
	print ("PLUGIN-PATH " .. pi:plugin (0):get_info ().path)
	print (string.format ("STREAMS in=%d out=%d plugin_in=%d plugin_out=%d",
		pi:input_streams ():n_audio (), pi:output_streams ():n_audio (),
		pi:natural_input_streams ():n_audio (), pi:natural_output_streams ():n_audio ()))
	settle (proc)
	brim_report_latency (t, proc, "default")
	print_params (proc, "DEFAULT")

	local ctl = brim_controls (proc)
	for item in string.gmatch (os.getenv ("BRIM_SET") or "", "[^;]+") do
		local label, value = string.match (item, "^(.-)=(.*)$")
		assert (ctl[label], "no control " .. label)
		ctl[label]:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
	end
	settle (proc)
	brim_report_latency (t, proc, "set")
	print_params (proc)
	assert (s:save_state ("", false, false, false, false, false) == 0, "save failed")
end

local function inspect ()
	local s = load_session (dir, name)
	assert (s, "cannot load session")
	local t = s:route_by_name ("Sig")
	local proc = brim_find_plugin (t)
	assert (proc, "the plug-in is gone from the track")
	settle (proc)
	brim_report_latency (t, proc, "loaded")
	print_params (proc)
	if os.getenv ("BRIM_TOGGLE") then
		-- The session has Ultra on: switch it off and on again.
		local ultra = brim_controls (proc)[os.getenv ("BRIM_TOGGLE")]
		ultra:set_value (0, PBD.GroupControlDisposition.NoGroup)
		settle (proc)
		brim_report_latency (t, proc, "toggled")
		ultra:set_value (1, PBD.GroupControlDisposition.NoGroup)
		settle (proc)
		brim_report_latency (t, proc, "restored")
	end
end

-- The track, the plug-in and its controls are locals of the step: collected here, while the
-- session still exists. Objects collected after close_session() are destroyed against the deleted
-- session (valgrind: IO::~IO() and Route::~Route() reading the freed Session).
if step == "create" then create () elseif step == "inspect" then inspect () end
collectgarbage ()
collectgarbage ()
close_session ()
print ("STEP-DONE " .. step)
