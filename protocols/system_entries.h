// Filling the media registry: the one place that knows every scheme and
// format of the system. The registry and the formats know nothing of each
// other; this registration adds the "stream:", "buffer:" and "download:"
// schemes, the "air", "gdi", "bmpcap" and "bmpcap2" inputs and the "live"
// output, then runs the registrars hosts and tests added.
#pragma once

#include <functional>

class TMediaRegistry;

// A subsystem of the host that brings schemes or formats of its own adds a
// registrar; RegisterSystemEntries runs them all after the system's own,
// lowest order first. Adding is meant for start-up, before the libraries
// are loaded.
using TRegistrar = std::function<void(TMediaRegistry&)>;
void AddSystemRegistrar(int order, TRegistrar registrar);

// Empties the registry, adds the system's schemes and formats and runs the
// registrars.
void RegisterSystemEntries();

// Makes RegisterSystemEntries a step of every set-up of the media libraries
// (and runs it at once when they are set up already). The player calls it
// when it is made; a host that opens the system's URLs or formats without a
// player calls it before. Idempotent.
void InstallSystemEntries();

// How many times RegisterSystemEntries has run in this process.
int SystemRegistrationCount();
