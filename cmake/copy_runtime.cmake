# Copies the assets, the ONNX Runtime library and the OCR model files into the run folder, when
# present. A model rewritten into FOLDED (see dist.cmake) is copied from there instead.
# Only what changed is copied (file(COPY) skips a file whose copy has its time), so a build leaves
# alone the files that a program running from the folder reads.
file(COPY "${ASSETS}/" DESTINATION "${ASSETS_DST}")
if(EXISTS "${SRC}")
  file(COPY "${SRC}" DESTINATION "${DST}")
else()
  message(WARNING "ONNX Runtime library not found at ${SRC}: run scripts/setup")
endif()
file(MAKE_DIRECTORY "${MODELS_DST}")
foreach(f ch_PP-OCRv4_det_infer.onnx ch_PP-OCRv4_rec_infer.onnx ch_ppocr_mobile_v2.0_cls_infer.onnx ppocr_keys_v1.txt)
  if(FOLDED AND EXISTS "${FOLDED}/${f}")
    file(COPY "${FOLDED}/${f}" DESTINATION "${MODELS_DST}")
  elseif(EXISTS "${MODELS}/${f}")
    file(COPY "${MODELS}/${f}" DESTINATION "${MODELS_DST}")
  else()
    message(WARNING "OCR model file ${f} not found under ${MODELS}: run scripts/setup")
  endif()
endforeach()
