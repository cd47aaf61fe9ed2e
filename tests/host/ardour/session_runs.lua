-- One step of the repeated-session run in ardour7-lua (None (Dummy) backend, 48 kHz, 512 frames),
-- in the order a user goes: a session with a track, then the plug-in inserted, set, exported and
-- saved, then the session reopened, exported and saved again. Each step is its own ardour7-lua
-- process; ardour_session_runs.py drives them and reads the "KEY ..." lines printed here.
--   BRIM_STEP     create | set | reopen
--   BRIM_DIR, BRIM_NAME          session folder and name
--   BRIM_TYPE     LV2 | VST3 | NONE, BRIM_ID   plug-in to insert (set); NONE inserts nothing
--   BRIM_SET      "label=value;..."            controls to set (set); empty sets none
--   BRIM_EXPORT   folder for the export in Ardour (set, reopen), written as <step>.wav; empty: none
--   BRIM_PRESET   export preset id (32-bit float WAV at the session rate)

dofile (os.getenv ("BRIM_LUA_LIB"))

local step = os.getenv ("BRIM_STEP")
local dir, name = os.getenv ("BRIM_DIR"), os.getenv ("BRIM_NAME")
local kind = os.getenv ("BRIM_TYPE")

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (48000)
backend:set_buffer_size (tonumber (os.getenv ("BRIM_PERIOD") or "") or 512)

-- Waits until the engine has run n more process cycles (at most 30 s of wall time).
local function wait_cycles (n)
	local period = backend:buffer_size ()
	local target = AudioEngine:processed_samples () + n * period
	for _ = 1, 3000 do
		if AudioEngine:processed_samples () >= target then return end
		sleep (0.01)
	end
	error ("the engine stopped processing")
end

local function print_params (proc, tag)
	for label, c in pairs (brim_controls (proc)) do
		print (string.format ("PARAM %s %s\t%.6f", tag, label, c:get_value ()))
	end
end

local function export (s)
	-- Ardour's own export (as a user's export dialog); otherwise the caller exports the saved
	-- session with ardour7-export.
	if os.getenv ("BRIM_EXPORT") == "" then return end
	local e = s:simple_export ()
	assert (e:set_preset (os.getenv ("BRIM_PRESET")), "export preset not found")
	e:set_folder (os.getenv ("BRIM_EXPORT"))
	e:set_name (step)
	assert (e:check_outputs (), "export: no master outputs")
	assert (e:run_export (), "export failed")
	print ("EXPORTED " .. step)
	if os.getenv ("BRIM_EXPORT_SETTLE") == "1" then
		-- Keeps the export object (and Ardour's export handler and status it holds) alive for
		-- another 0.5 s, for the export's own background thread to let go of them first.
		sleep (0.5)
	end
end

local function save (s)
	assert (s:save_state ("", false, false, false, false, false) == 0, "save failed")
	print ("SAVED " .. step)
end

local steps = {}

function steps.create ()
	local s = create_session (dir, name, 48000)
	assert (s, "cannot create session")
	local tl, t = brim_new_track (s, 2)
	save (s)
	return { tl, t }
end

function steps.set ()
	local s = load_session (dir, name)
	assert (s, "cannot load session")
	local t = s:route_by_name ("Sig")
	assert (not t:isnil (), "no track")
	if kind ~= "NONE" then
		local ptype = kind == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
		local proc = ARDOUR.LuaAPI.new_plugin (s, os.getenv ("BRIM_ID"), ptype, "")
		assert (not proc:isnil (), "plug-in not found")
		assert (t:add_processor_by_index (proc, 0, nil, true) == 0, "cannot insert the plug-in")
		print ("PLUGIN-LOADED")
		wait_cycles (20)
		print_params (proc, "default")
		local ctl = brim_controls (proc)
		for item in string.gmatch (os.getenv ("BRIM_SET") or "", "[^;]+") do
			local label, value = string.match (item, "^(.-)=(.*)$")
			assert (ctl[label], "no control " .. label)
			ctl[label]:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
		end
		wait_cycles (100)
		print_params (proc, "set")
		brim_report_latency (t, proc, "set")
		export (s)
		save (s)
		return { t, proc, ctl }
	end
	wait_cycles (120)
	export (s)
	save (s)
	return { t }
end

function steps.reopen ()
	local s = load_session (dir, name)
	assert (s, "cannot load session")
	local t = s:route_by_name ("Sig")
	if kind ~= "NONE" then
		local proc = brim_find_plugin (t)
		assert (proc, "the plug-in is gone from the track")
		print ("PLUGIN-LOADED")
		wait_cycles (20)
		print_params (proc, "reopened")
		brim_report_latency (t, proc, "reopened")
		export (s)
		save (s)
		return { t, proc, brim_controls (proc) }
	end
	wait_cycles (20)
	export (s)
	save (s)
	return { t }
end

if os.getenv ("BRIM_HOLD_REFERENCES") == "1" then
	-- As a script that keeps its locals at the top level: the track, the plug-in and its
	-- controls are still referenced from Lua when close_session() deletes the session, and are
	-- destroyed afterwards, when the interpreter goes away.
	local held = steps[step] ()
	close_session ()
else
	-- Everything the step took from the session is collected here, while the session exists.
	-- Objects collected after close_session() are destroyed against a deleted session
	-- (valgrind: IO::~IO() and Route::~Route() reading the freed Session).
	steps[step] ()
	collectgarbage ()
	collectgarbage ()
	close_session ()
end
print ("STEP-DONE " .. step)
