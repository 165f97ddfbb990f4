// The interface of everything that shows the player's pictures.
#pragma once

#include <cstdint>

struct AVFrame;

class IAVView {
public:
  virtual ~IAVView() = default;
  // Copy the picture into the view.
  virtual void DrawFrame(AVFrame* AFrame) = 0;
  // Give the view's picture this size.
  virtual void SetVideoSize(int AWidth, int AHeight) = 0;
  // Fill the view's picture with one colour (alpha in the top byte).
  virtual void ClearView(uint32_t AColor) = 0;
  // Whether the view takes pictures in the pixel format the video graph
  // gives (a planar YUV one, most often) and converts them to the size it
  // shows itself. The player hands such pictures over only while every
  // registered view does and the host asks for no RGBA picture
  // (OnVideoDisplay); the others get RGBA pictures of the video's size.
  virtual bool ConvertsPictures() const { return false; }
};
