#pragma once
// Text writers: text turned into bytes on a Stream through an Encoding.
//
//   SmartPtr<MemoryStream> stream = new MemoryStream();
//   SmartPtr<StreamWriter> writer = new StreamWriter(stream, new UTF8Encoding());
//   writer->WriteLine(u"<report>");   // the UTF-8 bytes, then 0D 0A
//
// The writer never writes a preamble (a UTF-8 stream has no byte-order mark)
// and keeps no buffer: each call encodes and writes at once. A writer and its
// stream are used by one thread.
#include "Base/Encoding.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "Base/String.h"

namespace Base {

class TextWriter : public virtual Object {
public:
    // NewLine is CR LF; no encoding.
    TextWriter();
    ~TextWriter() override;

    virtual String get_NewLine();
    virtual void set_NewLine(String value);
    virtual void Write(const char16_t* text) = 0;
    virtual void WriteLine(const char16_t* text) = 0;

protected:
    String m_NewLine;
    SmartPtr<Encoding> m_Encoding;
};

class StreamWriter : public virtual TextWriter {
public:
    // Null stream: ArgumentNullException "Argument stream is NULL"; null
    // encoding: ArgumentNullException "Argument encoding is NULL" (the stream
    // is tested first).
    StreamWriter(SmartPtr<Stream> stream, SmartPtr<Encoding> encoding);
    ~StreamWriter() override;

    // After Close: IOException "Stream is already closed". A null or empty
    // text writes nothing; so does an encoding that yields no array.
    void Write(const char16_t* text) override;
    // The text followed by NewLine. A null text writes nothing, not even the
    // line end; an empty one writes only the line end.
    void WriteLine(const char16_t* text) override;
    // Releases the stream (the stream itself is not told anything).
    virtual void Close();

private:
    void WriteEncoded(const char16_t* text);

    SmartPtr<Stream> m_Stream;
};

}  // namespace Base
