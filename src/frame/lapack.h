// Thin layer over the system LAPACK, with LAPACK's own argument lists.
#ifndef CELVANE3D_FRAME_LAPACK_H
#define CELVANE3D_FRAME_LAPACK_H

namespace qorv::lapack {

/// Eigenvalues (jobz 'N') or eigenvalues and eigenvectors (jobz 'V') of the n x n symmetric
/// matrix ap in packed storage (uplo 'U': a11 a12 a22 a13 a23 a33 ...). ap is overwritten.
/// w receives n eigenvalues in ascending order, z (ldz x n) the eigenvectors by column when
/// jobz is 'V'; work holds 3n doubles. Returns info: 0 on success, -i when argument i is
/// wrong, i > 0 when the iteration failed to converge.
int dspev(char jobz, char uplo, int n, double* ap, double* w, double* z, int ldz, double* work,
          int& info);

}  // namespace qorv::lapack

#endif  // CELVANE3D_FRAME_LAPACK_H
