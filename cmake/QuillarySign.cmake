# quillary_sign(target)
# Signs the suite's own programs and libraries as the trust checks expect
# them: after each build of target, "<file>.p7s" beside it holds a detached
# CMS signature (DER) made with the build's development code-signing identity,
# whose subject is the vendor's ("Melverin, Inc"). The identity is made (once,
# idempotently) at configure time in QUILLARY_DEV_CERT_DIR; its CA certificate
# ca.cert.pem is the trust anchor that goes into the "Trust/CABundle" setting.
include_guard(GLOBAL)

set(QUILLARY_DEV_CERT_DIR "${CMAKE_BINARY_DIR}/devcert" CACHE INTERNAL "The build's development signing identity")
find_program(QUILLARY_OPENSSL openssl REQUIRED)
execute_process(
  COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/make-dev-cert.sh" "${QUILLARY_DEV_CERT_DIR}"
  RESULT_VARIABLE quillary_dev_cert_result)
if(NOT quillary_dev_cert_result EQUAL 0)
  message(FATAL_ERROR "scripts/make-dev-cert.sh failed (${quillary_dev_cert_result})")
endif()

function(quillary_sign target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${QUILLARY_OPENSSL}" cms -sign -binary -md sha256 -nosmimecap
            -in "$<TARGET_FILE:${target}>"
            -signer "${QUILLARY_DEV_CERT_DIR}/codesign.cert.pem"
            -inkey "${QUILLARY_DEV_CERT_DIR}/codesign.key.pem"
            -certfile "${QUILLARY_DEV_CERT_DIR}/ca.cert.pem"
            -outform DER -out "$<TARGET_FILE:${target}>.p7s"
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()
