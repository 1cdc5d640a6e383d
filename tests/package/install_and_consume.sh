#!/bin/sh
# Installs the build into a scratch prefix, then builds a consumer against it twice: through
# find_package(celvane3d CONFIG) and through pkg-config.
set -e
build="$1"; consumer="$2"; work="$3"
rm -rf "$work"; mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:$LD_LIBRARY_PATH" "$work/cmake/consumer"
libdir=$(ls -d "$work"/prefix/lib*/pkgconfig | head -n 1)
PKG_CONFIG_PATH="$libdir" c++ "$consumer/consumer.cpp" -o "$work/pc_consumer" \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs celvane3d)
LD_LIBRARY_PATH="$(dirname "$libdir"):$LD_LIBRARY_PATH" "$work/pc_consumer"
