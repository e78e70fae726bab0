# COLAMD, AMD and BTF, the orderings of the sparse LU, with the SuiteSparse_config
# library they call, as one imported target: vorn::suitesparse. Debian ships them
# in libsuitesparse-dev (run time: libcolamd2, libamd2, libbtf1,
# libsuitesparseconfig5).
#
# The build includes this file to compile and link libvorn; the installed CMake
# package includes it for a static libvorn, whose consumers link them as well.
# Lists what it cannot find in VORN_DEPENDENCIES_MISSING and leaves the target
# undefined then, so that the includer says so in its own way.
set(VORN_DEPENDENCIES_MISSING "")
find_path(COLAMD_INCLUDE_DIR colamd.h PATH_SUFFIXES suitesparse)
if(NOT COLAMD_INCLUDE_DIR)
  list(APPEND VORN_DEPENDENCIES_MISSING colamd.h)
endif()
set(VORN_SUITESPARSE_LIBRARIES "")
foreach(lib colamd amd btf suitesparseconfig)
  string(TOUPPER ${lib} var)
  find_library(${var}_LIBRARY ${lib})
  if(${var}_LIBRARY)
    list(APPEND VORN_SUITESPARSE_LIBRARIES ${${var}_LIBRARY})
  else()
    list(APPEND VORN_DEPENDENCIES_MISSING lib${lib})
  endif()
endforeach()
if(NOT VORN_DEPENDENCIES_MISSING AND NOT TARGET vorn::suitesparse)
  add_library(vorn::suitesparse INTERFACE IMPORTED)
  set_target_properties(vorn::suitesparse PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${COLAMD_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${VORN_SUITESPARSE_LIBRARIES}")
endif()
