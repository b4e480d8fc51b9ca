package com.zolt.misc;

import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.security.CodeSource;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
import java.util.jar.Manifest;

/**
 * The tool jar's version that the launcher prints for -Xjarversion. One line
 * on standard error:
 *   morlan tool jar version "<Implementation-Version>"
 * with "unknown" in the quotes when the class was not loaded from a jar or the
 * jar's manifest has no such attribute.
 */
public class JarVersion {
    public static void print() {
        System.err.println("morlan tool jar version \"" + implementationVersion() + "\"");
        System.err.flush();
    }

    // Read from the jar that holds this class, not the first manifest on the
    // class path, which may belong to another jar. The tool's --version
    // prints the same text, so that the release has one source.
    public static String implementationVersion() {
        CodeSource source = JarVersion.class.getProtectionDomain().getCodeSource();
        if (source == null || source.getLocation() == null) {
            return "unknown";
        }
        try {
            File file = new File(source.getLocation().toURI());
            if (!file.isFile()) {
                return "unknown";
            }
            try (JarFile jar = new JarFile(file)) {
                Manifest manifest = jar.getManifest();
                String version = manifest == null ? null
                        : manifest.getMainAttributes().getValue(Attributes.Name.IMPLEMENTATION_VERSION);
                return version != null ? version : "unknown";
            }
        } catch (IOException | URISyntaxException | IllegalArgumentException e) {
            return "unknown";
        }
    }
}
