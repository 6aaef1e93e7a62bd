// Environment switches: each variable is read once, at first use, and cached. Tests reset the
// cache to exercise another value in the same process.
#pragma once

struct EnvSwitch {
  const char *name;
  // Filled on first read.
  int state;           // 0 unread, 1 unset, 2 set
  char *value;         // copy of the value when set
  EnvSwitch *next;     // chain of read switches, for the reset
};

// The cached value: null when the variable is unset, else its text (possibly empty).
const char *env_switch_value(EnvSwitch *sw);
// Set at all, even to an empty text. Inline once read: hot paths ask it often.
inline bool env_switch_set(EnvSwitch *sw) {
  const int state = __atomic_load_n(&sw->state, __ATOMIC_ACQUIRE);
  return state ? state == 2 : env_switch_value(sw) != nullptr;
}
// Set and not empty.
bool env_switch_nonempty(EnvSwitch *sw);

// The cached value of a variable whose name is known only at run time (a descriptor's or a
// prefix's): one switch per name, made on its first lookup and kept for the process. Null when
// the variable is unset or the name is empty.
const char *env_switch_named(const char *name);

// Counts the resets below, so a part that keeps values parsed from its switches knows when to
// parse them again.
unsigned env_switches_generation();

// Forgets every cached value so the next use reads the environment again. Tests only.
void env_switches_reset_for_tests();
