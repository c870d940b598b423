// Looking up resources in a loaded resource library (resource_table.h).
// A name lookup accepts "#123" for a number, as the NT resource functions do.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/modules.h"
#include "platform/resource_table.h"

// The table a module exports, or null (kErrorResourceDataNotFound).
const ResourceTable *ResourceTableOf(ModuleHandle module);
// Copies string id into out, cut to fit; returns its length, 0 when missing
// (kErrorResourceNameNotFound).
size_t ResourceLoadString(ModuleHandle module, uint32_t id, char *out, size_t size);
const ResourceMenu *ResourceFindMenu(ModuleHandle module, const char *name);
const ResourceAcceleratorTable *ResourceFindAccelerators(ModuleHandle module, const char *name);
const ResourceDialog *ResourceFindDialog(ModuleHandle module, const char *name);
const ResourceBlob *ResourceFindBitmap(ModuleHandle module, const char *name);
const ResourceBlob *ResourceFindIcon(ModuleHandle module, const char *name);
