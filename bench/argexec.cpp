// hyperfine's shell for command lines longer than one argument may be:
// "argexec -c FILE" replaces itself with the argument vector stored in FILE
// (NUL-terminated strings, the program's path first). "argexec -c ''" does
// nothing, and that is what hyperfine times and subtracts as the shell's
// own start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3 || strcmp(argv[1], "-c") != 0) {
        fputs("usage: argexec -c FILE\n", stderr);
        return 2;
    }
    if (argv[2][0] == '\0')
        return 0;

    int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat sb;
    if (fd < 0 || fstat(fd, &sb) != 0 || sb.st_size <= 0) {
        perror(argv[2]);
        return 2;
    }
    size_t size = static_cast<size_t>(sb.st_size);
    char *text = static_cast<char *>(malloc(size + 1));
    size_t done = 0;
    while (text != nullptr && done < size) {
        ssize_t n = read(fd, text + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (text == nullptr || done != size) {
        fputs("argexec: cannot read the argument vector\n", stderr);
        return 2;
    }
    text[size] = '\0';

    size_t count = 0;
    for (size_t i = 0; i < size; i++)
        count += text[i] == '\0';
    char **vector = static_cast<char **>(malloc((count + 1) * sizeof(char *)));
    if (vector == nullptr)
        return 2;
    size_t next = 0;
    for (char *p = text; p < text + size && next < count; p += strlen(p) + 1)
        vector[next++] = p;
    vector[next] = nullptr;

    execv(vector[0], vector);
    perror(vector[0]);
    return 127;
}
