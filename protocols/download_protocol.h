// The "download:" scheme: "download:" followed by an inner URL, read as it
// is, while every byte read is also written to the copy file at its own
// offset in the resource. A copy of a resource played through is equal to
// it; after seeks, the copy holds each byte read at its right place and
// zeros where nothing was read.
#pragma once

#include "protocols/url_connection.h"

#include <string>

extern const TUrlProtocol DownloadProtocol;

// The path of the copy file, read at every "download:" open (empty by
// default: such opens fail). Set it before the input is opened.
std::string DownloadFileName();
void SetDownloadFileName(const std::string& Path);
