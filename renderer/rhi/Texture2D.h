#pragma once
// Texture2D: a thin owner of one GL 2-D texture with fixed sampling parameters and pixel format,
// the colour attachment of the render nodes' frame buffers. Logs through the engine log. Render
// thread only, with a context current; the destructor deletes the texture.

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

// Minification and magnification filters, wraps, then internal format, format and type (GL enums).
struct TextureOptions {
    uint32_t minFilter = 0x2601;       // GL_LINEAR
    uint32_t magFilter = 0x2601;       // GL_LINEAR
    uint32_t wrapS = 0x812F;           // GL_CLAMP_TO_EDGE
    uint32_t wrapT = 0x812F;           // GL_CLAMP_TO_EDGE
    uint32_t internalFormat = 0x1908;  // GL_RGBA
    uint32_t format = 0x1908;          // GL_RGBA
    uint32_t type = 0x1401;            // GL_UNSIGNED_BYTE
};

class Texture2D {
  public:
    Texture2D() = default;
    virtual ~Texture2D();
    Texture2D(const Texture2D&) = delete;
    Texture2D& operator=(const Texture2D&) = delete;

    // "<Texture2D | Name = %u | Dimensions = %d x %d>".
    virtual std::string description() const;
    // (Re)allocates the texture with `pixels` (may be null) of `rowBytes` bytes per row. True
    // when GL gave a name and took the storage; when GL refuses the format or size, false with a
    // log line and no texture.
    virtual bool initWithData(const void* pixels, uint32_t rowBytes, int32_t width, int32_t height,
                              const TextureOptions& options);
    // Uploads a region; false without a texture (no upload) or when GL refuses it (logged).
    virtual bool updateSubImage(const void* pixels, int32_t x, int32_t y, int32_t width,
                                int32_t height);
    virtual void releaseTexture();
    virtual bool getName(uint32_t* name) const;
    virtual void setLabels(const std::vector<std::string>& labels) { labels_ = labels; }
    virtual const std::vector<std::string>& getLabels() const { return labels_; }

    uint32_t getName() const { return name_; }
    int32_t getWidth() const { return width_; }
    int32_t getHeight() const { return height_; }
    const TextureOptions& getOptions() const { return options_; }
    const std::string& getSamplerName() const { return samplerName_; }

    // The unpack alignment for rows of `rowBytes` bytes: 8, 4, 2 when even, else 1.
    static int32_t AlignmentFor(uint32_t rowBytes);

  private:
    uint32_t name_ = 0;
    uint32_t target_ = 0x0DE1;  // GL_TEXTURE_2D
    int32_t width_ = 0;
    int32_t height_ = 0;
    TextureOptions options_;
    std::string samplerName_ = "inputImageTexture";
    std::vector<std::string> labels_;
};

}  // namespace tolm
