// The DXGI, Direct3D 11 and compiler declarations the GPU device code is written against: the Windows SDK's on
// Windows, the Direct3D 11 stand-in's (same names and signatures) in the Linux test builds.
#pragma once

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi.h>
