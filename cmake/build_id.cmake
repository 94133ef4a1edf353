# Writes OUT, a header defining ASCENT_BUILD_ID: the library's version, the
# compiler, and a digest of every source file (its path within the source
# tree and its bytes) and of the flags that decide the results, so that two
# builds share an identity exactly when they compute the same bytes,
# wherever their source trees are. Rewritten only when the identity changes.
include(${INPUTS})
set(text "${FLAGS}\n")
foreach(f ${FILES})
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${f}")
  file(READ "${f}" content HEX)
  string(APPEND text "${name}\n${content}\n")
endforeach()
string(SHA256 digest "${text}")
string(SUBSTRING "${digest}" 0 16 digest)
set(id "ascent ${VERSION} ${COMPILER} ${digest}")
set(header "#define ASCENT_BUILD_ID \"${id}\"\n")
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${header}" @ONLY)
