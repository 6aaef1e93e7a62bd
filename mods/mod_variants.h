// Hands every variant the installed packages declare to the runtime's variant registry, so the
// registry always mirrors what is installed.
#pragma once

#include "mods/mod_runtime_state.h"

struct ModVariantDescriptor;

// Drops the previous pass's package variants, then registers each selected manifest's.
void mod_register_variants(const ModRuntimeState &state);
// The descriptor of one variant of a manifest (zero-filled, texts cut to their fields).
void mod_variant_descriptor(const Manifest &manifest, const ManifestVariant &variant, ModVariantDescriptor &out);
