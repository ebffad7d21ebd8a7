/*
 * Nothing is cached here: each call hands the held item, as it now stands, to TuioXmlPacket.
 */
#include "tuio/TuioMsg.h"

#include "tuio/TuioXmlPacket.h"

namespace TUIO {

std::string TuioMsgCursor::ToXml() const { return TuioXmlPacket::CursorSet(cursor_); }
std::string TuioMsgBlob::ToXml() const { return TuioXmlPacket::BlobSet(blob_); }
std::string TuioMsgRect::ToXml() const { return TuioXmlPacket::RectSet(rect_); }

}  // namespace TUIO
