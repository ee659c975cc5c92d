/*
 * Reads loop over partial Read results into a byte array that the caller may pass already filled,
 * and writes hand the requested span to WriteBuffer in one call. ReadTextFromStream reuses the
 * byte reader.
 */
#include "NkStreamVCL.h"

#include "Exception.h"

int64_t TNkStreamHelperVCL::StreamReadBytes(TStream* stream, TBytes& bytes, int64_t count,
                                            int64_t offset) {
  NK_ASSERT(stream != nullptr);
  NK_ASSERT(count >= -1 && offset >= 0);
  // A count of -1 reads what lies between the position and the size; Max64 gives 0 when the
  // position is past the end.
  if (count < 0) {
    count = Max64(stream->Size() - stream->Position(), 0);
  }
  if (count == 0) {
    return 0;
  }
  if (static_cast<int64_t>(bytes.size()) < offset + count) {
    bytes.resize(static_cast<size_t>(offset + count));
  }
  int64_t total = 0;
  while (total < count) {
    const int64_t got = stream->Read(bytes.data() + offset + total, count - total);
    // A Read that returns 0 or less ends the loop, so the result can be below count.
    if (got <= 0) {
      break;
    }
    total += got;
  }
  return total;
}

void TNkStreamHelperVCL::StreamWriteBytes(TStream* stream, const TBytes& bytes, int64_t count) {
  NK_ASSERT(stream != nullptr);
  const auto size = static_cast<int64_t>(bytes.size());
  if (count < 0 || count > size) {
    count = size;
  }
  if (count > 0) {
    stream->WriteBuffer(bytes.data(), count);
  }
}

std::string TNkStreamHelperVCL::ReadTextFromStream(TStream* stream, int64_t count) {
  TBytes bytes;
  const int64_t read = StreamReadBytes(stream, bytes, count, 0);
  // Uses the returned total, not bytes.size(), so only bytes that arrived become text.
  return std::string(bytes.begin(), bytes.begin() + read);
}

void TNkStreamHelperVCL::WriteTextToStream(TStream* stream, std::string_view text) {
  NK_ASSERT(stream != nullptr);
  if (!text.empty()) {
    stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
}
