# Writes OUT, a header defining ASCENT_BUILD_ID: the library's version, the
# compiler, and a digest of every source file and of the flags that decide
# the results, so that two builds share an identity only when they compute
# the same bytes. Rewritten only when the identity changes.
include(${INPUTS})
set(text "${FLAGS}\n")
foreach(f ${FILES})
  file(READ "${f}" content HEX)
  string(APPEND text "${f}\n${content}\n")
endforeach()
string(SHA256 digest "${text}")
string(SUBSTRING "${digest}" 0 16 digest)
set(id "ascent ${VERSION} ${COMPILER} ${digest}")
set(header "#define ASCENT_BUILD_ID \"${id}\"\n")
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${header}" @ONLY)
