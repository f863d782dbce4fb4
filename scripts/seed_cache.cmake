# Copies the seed list only when no cache is there: an existing cache may be a newer download.
if(NOT EXISTS "${DEST}")
  file(COPY_FILE "${SOURCE}" "${DEST}")
endif()
