// The page toolkit: thin wrappers over Radix primitives and sonner, styled
// with the palette of ./styles.css. Import that style sheet once per page.
export { Button, type ButtonSize, type ButtonVariant } from "./button";
export { cn } from "./cn";
export {
  Dialog,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
} from "./dialog";
export { Popover, PopoverAnchor, PopoverContent, PopoverTrigger } from "./popover";
export { Switch } from "./switch";
export { Tabs, TabsContent, TabsList, TabsTrigger } from "./tabs";
export { Toaster, toast } from "./toaster";
export { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "./tooltip";
