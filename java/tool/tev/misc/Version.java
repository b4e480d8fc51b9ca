package tev.misc;

/**
 * The runtime version that the launcher prints for -version and -Xjarversion.
 * Two lines on standard error:
 *   morlan runtime version "<java.version>"
 *   <java.vm.name> (build <java.vm.version>, <java.vm.info>)
 */
public class Version {
    public static void print() {
        System.err.println("morlan runtime version \"" + System.getProperty("java.version") + "\"");
        System.err.println(System.getProperty("java.vm.name") + " (build "
                + System.getProperty("java.vm.version") + ", " + System.getProperty("java.vm.info") + ")");
        System.err.flush();
    }
}
