// Symbol visibility of the library's exports.
#ifndef QORV_EXPORT_H
#define QORV_EXPORT_H

#if defined(_WIN32)
#define CELVANE3D_API
#else
#define CELVANE3D_API __attribute__((visibility("default")))
#endif

#endif  // QORV_EXPORT_H
