# Assemble the run folder: assets, the ONNX Runtime library and the OCR models beside the programs.
set(KV_THIRD_PARTY ${CMAKE_SOURCE_DIR}/third_party)
set(KV_ORT_LIB ${KV_THIRD_PARTY}/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1)
set(KV_OCR_MODELS ${KV_THIRD_PARTY}/ocr-models/assets)
add_custom_target(kv_dist ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DIST_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/assets ${KV_DIST_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -DSRC=${KV_ORT_LIB} -DDST=${KV_DIST_DIR}
          -DMODELS=${KV_OCR_MODELS} -DMODELS_DST=${KV_DIST_DIR}/assets/model/ocr
          -P ${CMAKE_SOURCE_DIR}/cmake/copy_runtime.cmake
  COMMENT "Assembling the run folder"
  VERBATIM)
