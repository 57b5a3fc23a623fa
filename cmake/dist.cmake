# Assemble the run folder: assets, the ONNX Runtime library and the OCR models beside the programs.
set(KV_THIRD_PARTY ${CMAKE_SOURCE_DIR}/third_party)
set(KV_ORT_LIB ${KV_THIRD_PARTY}/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1)
set(KV_OCR_MODELS ${KV_THIRD_PARTY}/ocr-models/assets)

# The detection and recognition models ship rewritten by scripts/fold_ocr_model.py: the same
# function in far fewer passes over memory (the OCR of a screen is about a third faster). The
# rewrite needs Debian's python3-onnx (scripts/setup installs it); without it they ship as fetched.
set(KV_OCR_FOLDED_DIR ${CMAKE_BINARY_DIR}/generated/ocr)
set(KV_OCR_FOLDED_FILES)
set(KV_OCR_FOLDED_ARG)
execute_process(COMMAND /usr/bin/python3 -c "import onnx, numpy" RESULT_VARIABLE kv_python_onnx
                OUTPUT_QUIET ERROR_QUIET)
if(NOT kv_python_onnx EQUAL 0)
  message(WARNING "/usr/bin/python3 cannot import onnx and numpy: the OCR models ship unrewritten (slower OCR); run scripts/setup")
else()
  foreach(model ch_PP-OCRv4_det_infer.onnx ch_PP-OCRv4_rec_infer.onnx)
    if(EXISTS ${KV_OCR_MODELS}/${model})
      add_custom_command(OUTPUT ${KV_OCR_FOLDED_DIR}/${model}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_OCR_FOLDED_DIR}
        COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/fold_ocr_model.py ${KV_OCR_MODELS}/${model}
                ${KV_OCR_FOLDED_DIR}/${model}
        DEPENDS ${CMAKE_SOURCE_DIR}/scripts/fold_ocr_model.py ${KV_OCR_MODELS}/${model}
        COMMENT "Rewriting the OCR model ${model}"
        VERBATIM)
      list(APPEND KV_OCR_FOLDED_FILES ${KV_OCR_FOLDED_DIR}/${model})
    endif()
  endforeach()
  set(KV_OCR_FOLDED_ARG -DFOLDED=${KV_OCR_FOLDED_DIR})
endif()

add_custom_target(kv_dist ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DIST_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -DASSETS=${CMAKE_SOURCE_DIR}/assets -DASSETS_DST=${KV_DIST_DIR}/assets
          -DSRC=${KV_ORT_LIB} -DDST=${KV_DIST_DIR}
          -DMODELS=${KV_OCR_MODELS} -DMODELS_DST=${KV_DIST_DIR}/assets/model/ocr ${KV_OCR_FOLDED_ARG}
          -P ${CMAKE_SOURCE_DIR}/cmake/copy_runtime.cmake
  DEPENDS ${KV_OCR_FOLDED_FILES}
  COMMENT "Assembling the run folder"
  VERBATIM)
