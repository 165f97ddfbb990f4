/*
 * Keeps the process's single hook table, built on first use.
 */
#include "engine/test_hooks.h"

TEngineTestHooks& EngineTestHooks() {
  static TEngineTestHooks hooks;
  return hooks;
}
