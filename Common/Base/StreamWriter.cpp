#include "Base/StreamWriter.h"

#include "Base/ByteArray.h"
#include "Base/Exception.h"

namespace Base {

TextWriter::TextWriter() : m_NewLine(u"\r\n"), m_Encoding() {}

TextWriter::~TextWriter() {
    m_Encoding = nullptr;
    m_NewLine = String(nullptr);
}

String TextWriter::get_NewLine() { return m_NewLine; }

void TextWriter::set_NewLine(String value) { m_NewLine = value; }

StreamWriter::StreamWriter(SmartPtr<Stream> stream, SmartPtr<Encoding> encoding) {
    if (!stream) HV_THROW(new ArgumentNullException(u"Argument stream is NULL"));
    if (!encoding) HV_THROW(new ArgumentNullException(u"Argument encoding is NULL"));
    m_Stream = stream;
    m_Encoding = encoding;
}

StreamWriter::~StreamWriter() { m_Stream = nullptr; }

void StreamWriter::WriteEncoded(const char16_t* text) {
    SmartPtr<ByteArray> bytes = m_Encoding->GetBytes(text);
    if (!bytes || bytes->get_Length() == 0) return;
    if (!bytes->get_Data()) HV_THROW(new IOException(u"StreamWriter could not encode the text"));
    m_Stream->Write(bytes->get_Data(), bytes->get_Length());
}

void StreamWriter::Write(const char16_t* text) {
    if (!m_Stream) HV_THROW(new IOException(u"Stream is already closed"));
    if (!text || !*text) return;
    WriteEncoded(text);
}

void StreamWriter::WriteLine(const char16_t* text) {
    if (!m_Stream) HV_THROW(new IOException(u"Stream is already closed"));
    if (!text) return;
    String line = String::Concat(2, text, m_NewLine);
    WriteEncoded(line);
}

void StreamWriter::Close() { m_Stream = nullptr; }

}  // namespace Base
