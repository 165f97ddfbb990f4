# Read by ctest after the test lists: how much of a core each test keeps
# busy, as ctest's PROCESSORS, so that tests that mostly wait run beside
# others while the busy ones do not crowd the cores. scripts/test.sh gives
# ctest four slots a core: a test takes 4 slots (a core) unless its suite
# is listed here as mostly waiting (on playback in real time, timers, other
# processes or the network). The figures are a suite's CPU time over its
# wall time in the AddressSanitizer build (the plain build's are lower), as
# scripts/test_cpu.py measures them, times four. ShareService is not
# listed: with TLS on both ends and every file hashed, it keeps a core busy.
set(quillon_suite_slots
  # Playback in real time, timeouts, servers that stall.
  Audio 1  CliPlay 1  HostStreamPlayback 1  PausedSeek 1  Playback 1  Stalls 1  Storms 1  Subtitles 1  VideoPipeline 1
  # Playback with windows, other processes, Xvfb, the network on loopback.
  AppSharing 2  CaptureExample 2  CaptureTab 2  DesktopDrop 2  DesktopOnX 2  DesktopTracks 2  Lifetime 2
  PlaybackWindow 2  PlaylistPlayback 2  Program 2  Races 2  ScreenCapture 2  ShareNamespaces 2
  AsyncStream 3  CliInfo 3  DesktopKeys 3  FrameQueueTest 3  HostInputs 3  HostStreams 3  Installation 3
  ListsWindow 3  LiveOutput 3  MediaListModelTest 3  Mpris 3  MprisWithoutBus 3  PlayerTest 3  Thumbnails 3)

set(quillon_slots_default 4)
while(quillon_suite_slots)
  list(POP_FRONT quillon_suite_slots quillon_suite quillon_slots)
  set(quillon_slots_${quillon_suite} ${quillon_slots})
endwhile()
foreach(quillon_test IN LISTS quillon_medialib_tests_TESTS quillon_protocols_tests_TESTS quillon_engine_tests_TESTS
    quillon_preview_tests_TESTS quillon_widgets_tests_TESTS quillon_tools_tests_TESTS quillon_app_tests_TESTS
    quillon_x11_tests_TESTS)
  # The suite: before the first dot, without a parameterised prefix.
  string(REGEX REPLACE "\\..*$" "" quillon_suite "${quillon_test}")
  string(REGEX REPLACE "^.*/" "" quillon_suite "${quillon_suite}")
  if(DEFINED quillon_slots_${quillon_suite})
    set(quillon_slots ${quillon_slots_${quillon_suite}})
  else()
    set(quillon_slots ${quillon_slots_default})
  endif()
  set_tests_properties("${quillon_test}" PROPERTIES PROCESSORS ${quillon_slots})
endforeach()
