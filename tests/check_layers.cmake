# Checks every #include "..." of the library's sources against the layer table:
# dependencies point down only (sdk/ services include only platform/ and sdk/;
# nothing below the front door in api/ includes it), and no library code
# reaches the simulators.
# Run with -DROOT=<source tree>.
cmake_minimum_required(VERSION 3.25)

# folder -> folders (first path component, or usb/models) it may include from.
set(allowed_include  "")
set(allowed_platform "platform")
set(allowed_sdk      "platform;sdk")
set(allowed_imaging  "platform;sdk;imaging")
set(allowed_pipeline "platform;sdk;imaging;pipeline")
set(allowed_params   "platform;sdk;imaging;pipeline;params;camera/cam.h;camera/cio.h;camera/frame_node.h")
# The lens controller speaks the lens wire format with the simulated lens, and
# the update-memory operations the update requests with the camera.
set(allowed_camera   "platform;sdk;imaging;pipeline;params;camera;usb/wire/lens.h;usb/wire/update.h")
set(allowed_usb      "platform;sdk;imaging;pipeline;params;camera;usb")
set(allowed_usb/models "platform;sdk;imaging;pipeline;params;camera;usb;usb/models")
set(allowed_netcam   "platform;sdk;imaging;pipeline;params;camera;netcam")
set(allowed_genicam  "platform;sdk;imaging;pipeline;params;camera;genicam")
# api/, the front door, may include anything but the simulators.
set(allowed_api      "*")
set(denied_api       "sim/")
set(allowed_mmadapter "mmadapter")
set(allowed_samples  "samples")
set(allowed_sim      "platform;sim;usb/wire;netcam/wire;genicam/gentl.h")

set(layers include platform sdk imaging pipeline params camera usb/models usb netcam genicam api mmadapter samples sim)
set(violations "")

# Sets <out> TRUE when inc starts with one of the prefixes after it ("*"
# matches everything).
function(starts_with_any out inc)
  set(hit FALSE)
  foreach(prefix IN LISTS ARGN)
    string(LENGTH "${prefix}" n)
    string(SUBSTRING "${inc}" 0 ${n} head)
    if(prefix STREQUAL "*" OR head STREQUAL prefix)
      set(hit TRUE)
    endif()
  endforeach()
  set(${out} ${hit} PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.hpp
       ${ROOT}/${layer}/*.c ${ROOT}/${layer}/*.cpp)
  foreach(src IN LISTS sources)
    # usb/models files are checked under their own, narrower entry.
    if(layer STREQUAL "usb" AND src MATCHES "^usb/models/")
      continue()
    endif()
    file(STRINGS ${ROOT}/${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      if(inc STREQUAL "pharnox.h")
        continue()  # the public header serves everyone
      endif()
      if(NOT inc MATCHES "/")
        continue()  # a file of the same folder
      endif()
      starts_with_any(ok "${inc}" ${allowed_${layer}})
      starts_with_any(denied "${inc}" ${denied_${layer}})
      if(NOT ok OR denied)
        list(APPEND violations "${src}: ${inc}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  string(REPLACE ";" "\n  " violations "${violations}")
  message(FATAL_ERROR "includes that cross the layers:\n  ${violations}")
endif()
