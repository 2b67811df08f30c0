// lwshot: a picture of some of the screen, for the README's screenshots.
// Run under the same Wine prefix as the program.
//
//   lwshot OUT.bmp MARGIN WINDOW...
//
// Saves, as a 24-bit bitmap file, the smallest rectangle of the screen that
// holds every WINDOW given, widened by MARGIN pixels on each side. A WINDOW
// is "title:TEXT" (a shown top-level window with that title) or
// "class:NAME" (the first shown top-level window of that class).
// Exit code 0 on success, 2 when a window is not there.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Search {
    const char *cls;
    const char *title;
    HWND found;
};

static BOOL CALLBACK match(HWND w, LPARAM data)
{
    Search *s = (Search *)data;
    if (!IsWindowVisible(w))
        return TRUE;
    char text[256];
    if (s->cls) {
        GetClassNameA(w, text, sizeof text);
        if (strcmp(text, s->cls))
            return TRUE;
    } else {
        GetWindowTextA(w, text, sizeof text);
        if (strcmp(text, s->title))
            return TRUE;
    }
    s->found = w;
    return FALSE;
}

static HWND findWindow(const char *spec)
{
    Search s = {NULL, NULL, NULL};
    if (!strncmp(spec, "class:", 6))
        s.cls = spec + 6;
    else if (!strncmp(spec, "title:", 6))
        s.title = spec + 6;
    else
        return NULL;
    EnumWindows(match, (LPARAM)&s);
    return s.found;
}

static int saveBitmap(const char *name, const RECT &r)
{
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h; // bottom-up, as bitmap files are
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void *bits = NULL;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    DWORD stride = ((DWORD)w * 3 + 3) & ~3u;
    BITMAPFILEHEADER file;
    memset(&file, 0, sizeof file);
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + stride * h;
    info.bmiHeader.biSizeImage = stride * h;
    FILE *f = fopen(name, "wb");
    int ok = f != NULL;
    if (f) {
        fwrite(&file, sizeof file, 1, f);
        fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f);
        fwrite(bits, 1, stride * h, f);
        ok = fclose(f) == 0;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return ok ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: lwshot OUT.bmp MARGIN title:TEXT|class:NAME...\n");
        return 1;
    }
    int margin = atoi(argv[2]);
    RECT all;
    SetRectEmpty(&all);
    for (int i = 3; i < argc; i++) {
        HWND w = findWindow(argv[i]);
        RECT r;
        if (!w || !GetWindowRect(w, &r)) {
            fprintf(stderr, "lwshot: no window %s\n", argv[i]);
            return 2;
        }
        UnionRect(&all, &all, &r);
    }
    InflateRect(&all, margin, margin);
    RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    IntersectRect(&all, &all, &screen);
    return saveBitmap(argv[1], all);
}
