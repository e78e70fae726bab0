"""A short tour of vorn from Python: doubles from scipy, exact answers over Q,
GF(p), and a number type of Python's own. Run it with the package on the path:

    PYTHONPATH=build/release/python python3 python/examples/tour.py
"""
from fractions import Fraction

import numpy as np
import scipy.sparse as sp

import vorn

# Doubles: a scipy.sparse matrix in, a numpy vector out.
A = sp.diags([[4.0] * 5, [-1.0] * 4, [-1.0] * 4], [0, 1, -1], format="csr")
x = vorn.solve(A, np.ones(5))
print("doubles: x =", np.round(x, 6), " rcond ~", round(vorn.lu(A).rcond(), 4))

# Exact rationals: the same system, its answer as Fractions, checked by vorn
# with an exact residual; rank and determinant, proven on request.
q = vorn.solve(A, [1] * 5, field="rational")
print("over Q:  x =", q)
print("det =", vorn.det(A, field="rational", certify=True),
      " rank of a deficient matrix =", vorn.rank([[1, 2, 3], [2, 4, 6], [1, 0, 1]], field="rational", certify=True))

# A kernel over Q: each column coprime integers, verified A K = 0.
K = vorn.nullspace([[1, 2, 3, 4], [2, 4, 6, 8]], field="rational")
print("kernel columns:", [[int(K[i, j]) for i in range(4)] for j in range(K.shape[1])])

# Modulo a prime: the library's ready modular type.
print("rank mod 2 =", vorn.rank([[1, 1, 0], [0, 1, 1], [1, 0, 1]], field=vorn.GF(2)),
      " (over Q:", vorn.rank([[1, 1, 0], [0, 1, 1], [1, 0, 1]], field="rational"), ")")

# Any Python numbers: Fractions here, through their own operators.
M = vorn.Matrix([[Fraction(1, 2), 1], [1, Fraction(1, 3)]], field=object)
print("object field: det =", vorn.det(M), " inverse =", vorn.inv(M).tolist())
