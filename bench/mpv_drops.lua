-- Loaded into mpv by bench/run.sh: writes the pictures mpv dropped (by the
-- output and by the decoder) as one JSON line like quillon-cli's "end" event,
-- so that both players' dropped pictures come from the same kind of line.
local vo_drops, dec_drops = 0, 0
mp.observe_property("frame-drop-count", "number", function(_, v) if v then vo_drops = v end end)
mp.observe_property("decoder-frame-drop-count", "number", function(_, v) if v then dec_drops = v end end)
mp.register_event("shutdown", function()
  io.stdout:write(string.format('{"event":"end","dropped":%d}\n', vo_drops + dec_drops))
  io.stdout:flush()
end)
