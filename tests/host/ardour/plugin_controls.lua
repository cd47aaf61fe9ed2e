-- What both Ardour session scripts share (the track, the plug-in on it, its controls); loaded with
-- dofile() from the path in BRIM_LUA_LIB.

-- Every input control of the plug-in as Ardour's controls: control ports (the LV2's ports, the
-- VST3's parameters) as PluginAutomation, and LV2 patch properties (JUCE's LV2 wrapper published
-- those) as PluginPropertyAutomation, named "property-<URI>" and keyed here by the parameter ID at
-- the URI's end (the Lua bindings name no PluginPropertyAutomation; it follows PluginAutomation).
-- Returns { label = control }.
function brim_controls (proc)
	local result = {}
	local auto = proc:to_automatable ()
	local plug = proc:to_insert ():plugin (0)
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_control (i) and plug:parameter_is_input (i) then
			local c = auto:automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, i), false)
			if not c:isnil () then result[plug:parameter_label (i)] = c end
		end
	end
	for id = 1, 2000 do
		local c = auto:automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation + 1, 0, id), false)
		if not c:isnil () then result[string.match (c:name (), "([^:]+)$")] = c end
	end
	return result
end

-- Brimstack3 on the route, or nil.
function brim_find_plugin (route)
	for i = 0, 8 do
		local p = route:nth_plugin (i)
		if p:isnil () then break end
		if p:display_name () == "Brimstack3" then return p end
	end
	return nil
end

function brim_report_latency (route, proc, tag)
	print (string.format ("LATENCY %s plugin=%d route=%d", tag, proc:signal_latency (), route:signal_latency ()))
end

-- A new audio track "Sig" of this many channels, wired to the master (new tracks are not always
-- auto-connected without a GUI). Returns the track list and the track.
function brim_new_track (s, channels)
	local tl = s:new_audio_track (channels, 2, nil, 1, "Sig", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
	local t = tl:front ()
	local mi = s:master_out ():input ()
	for c = 0, 1 do
		local port = t:output ():audio (c)
		local dest = mi:audio (c):name ()
		if not port:connected_to (dest) then port:connect (dest) end
	end
	return tl, t
end
