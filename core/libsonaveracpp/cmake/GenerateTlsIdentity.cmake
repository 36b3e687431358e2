# Makes the built-in TLS identity of a build: a fresh self-signed certificate with its 4096-bit
# RSA key in PKCS #8, both PEM blocks joined without line breaks into one C text. Run as
#   cmake -DOPENSSL=<openssl> -DOUTPUT=<header> -P GenerateTlsIdentity.cmake
# The key exists only in the build folder: every build has its own, none is kept in the tree.

if(NOT OPENSSL OR NOT OUTPUT)
  message(FATAL_ERROR "GenerateTlsIdentity.cmake needs OPENSSL and OUTPUT")
endif()

get_filename_component(outputDir "${OUTPUT}" DIRECTORY)
set(work "${OUTPUT}.work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

execute_process(
  COMMAND "${OPENSSL}" req -x509 -newkey rsa:4096 -nodes -sha256 -days 7300
          -subj "/O=Sonavera/CN=sonavera-device"
          -keyout "${work}/key.pem" -out "${work}/certificate.pem"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "openssl could not make the TLS identity: ${output}")
endif()

file(READ "${work}/certificate.pem" certificate)
file(READ "${work}/key.pem" key)
file(REMOVE_RECURSE "${work}")
string(REGEX REPLACE "[\r\n]" "" certificate "${certificate}")
string(REGEX REPLACE "[\r\n]" "" key "${key}")
if(NOT certificate MATCHES "^-----BEGIN CERTIFICATE-----.*-----END CERTIFICATE-----$"
   OR NOT key MATCHES "^-----BEGIN PRIVATE KEY-----.*-----END PRIVATE KEY-----$")
  message(FATAL_ERROR "openssl wrote an unexpected TLS identity")
endif()

file(MAKE_DIRECTORY "${outputDir}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time by GenerateTlsIdentity.cmake; never part of the source tree.\n"
  "#pragma once\n"
  "#define SONAVERACPP_BUILTIN_TLS_IDENTITY \"${certificate}${key}\"\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
